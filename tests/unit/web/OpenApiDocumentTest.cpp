/*
 * Checks the API description in its three forms: the JSON tree, the JSON text and the YAML text.
 * The first tests pin the tree section by section, including the order of members, by comparing
 * key lists and dumped text. A later test reads both texts back and compares them with the tree,
 * so what was pinned there holds for the texts as well. The last test hands both texts to an
 * external validator and is skipped where the tools for it are not installed.
 */
#include "web/OpenApiDocument.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/TempDir.h"
#include "testing/YamlToJson.h"

namespace quendor::web {
namespace {

using Json = nlohmann::ordered_json;
using test::fromYaml;

// Returns the names in document order, because ordered_json keeps the order of insertion where the
// default json type would sort them. Comparing the result with a list therefore checks order as
// well as presence.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

TEST(OpenApiDocumentTest, TopLevelAndInfo) {
  const Json& doc = OpenApiDocument::document();
  EXPECT_EQ(keys(doc), (std::vector<std::string>{"openapi", "info", "paths", "components"}));
  EXPECT_EQ(doc["openapi"], "3.0.3");
  // Dumped text is compared so that a failure prints both sides in full and a change in member
  // order counts as a difference.
  EXPECT_EQ(doc["info"].dump(), Json({{"title", "quendor API"}, {"version", QUENDOR_VERSION}}).dump());
  EXPECT_EQ(keys(doc["components"]), (std::vector<std::string>{"schemas"}));
  // The description names neither server addresses nor a security scheme, although some of the
  // paths ask for credentials.
  EXPECT_FALSE(doc.contains("servers"));
  EXPECT_FALSE(doc["components"].contains("securitySchemes"));
}

TEST(OpenApiDocumentTest, Operations) {
  const Json& paths = OpenApiDocument::document()["paths"];
  const std::string startStop = R"({"content":{"application/json":{"schema":{"$ref":"#/components/schemas/StartStopRequestDTO"}}}})";
  const std::string noContent = R"({"204":{"description":"No Content"}})";
  // Both helpers build compact JSON, without blanks, because it is compared with the output of
  // dump(). The four closing braces end the media type, the content, the "200" entry and the whole
  // object.
  auto ok = [](const std::string& type, const std::string& schema) {
    return R"({"200":{"description":"OK","content":{")" + type + R"(":{"schema":)" + schema + "}}}}";
  };
  auto arrayOf = [](const std::string& name) {
    return R"({"type":"array","items":{"$ref":"#/components/schemas/)" + name + R"("}})";
  };
  struct Case {
    std::string path;
    std::string method;
    std::string tag;
    std::string parameters;  // empty: none
    std::string requestBody;  // empty: none
    std::string responses;
  };
  const std::string service = "Service Rest Controller";
  // The order of the rows is part of the check, since the document must list its paths in the same
  // one. It is the byte order of the paths, which puts "/{service}" last because "{" sorts after
  // the letters. The parameters are sorted as well: profile comes before service although the path
  // names them the other way round.
  const Case cases[] = {
      {"/api/services/config", "get", service, "", "", ok("application/json", arrayOf("ServiceConfigDTO"))},
      {"/api/services/repair", "post", service, "", "", noContent},
      {"/api/services/restart", "post", service, "", startStop, noContent},
      {"/api/services/start", "post", service, "", startStop, noContent},
      {"/api/services/status", "get", service, R"([{"name":"grouped","in":"query","schema":{"type":"boolean"}}])", "",
       ok("application/json", arrayOf("ServiceStatusDTO"))},
      {"/api/services/stop", "post", service, "", startStop, noContent},
      {"/api/system/status", "get", "System Status Rest Controller", "", "",
       ok("application/json", R"({"$ref":"#/components/schemas/ExtendedComponentHealth"})")},
      {"/{service}/{profile}", "get", "Config Server Rest Controller",
       R"([{"name":"profile","in":"path","required":true,"schema":{"type":"string"}},)"
       R"({"name":"service","in":"path","required":true,"schema":{"type":"string"}}])",
       "",
       ok("application/vnd.spring-cloud.config-server.v2+json",
          R"({"$ref":"#/components/schemas/ServiceConfigurationProperties"})")},
  };
  std::vector<std::string> expectedPaths;
  for (const auto& c : cases) expectedPaths.push_back(c.path);
  EXPECT_EQ(keys(paths), expectedPaths);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Indexing a const object with a missing key is undefined behaviour in this library and not an
    // error that can be caught, so the test has to stop here when the path is absent.
    ASSERT_TRUE(paths.contains(c.path));
    // One method for each path, so an operation added to an existing path fails here until the
    // table is changed.
    EXPECT_EQ(keys(paths[c.path]), std::vector<std::string>{c.method});
    const Json& op = paths[c.path][c.method];
    // Builds the expected member list in document order. Parts an operation lacks must be absent,
    // not present and empty: the repair has only tags and responses, while start has tags,
    // requestBody and responses.
    std::vector<std::string> members{"tags"};
    if (!c.parameters.empty()) members.push_back("parameters");
    if (!c.requestBody.empty()) members.push_back("requestBody");
    members.push_back("responses");
    EXPECT_EQ(keys(op), members);
    EXPECT_EQ(op["tags"].dump(), Json::array({c.tag}).dump());
    if (!c.parameters.empty()) {
      EXPECT_EQ(op["parameters"].dump(), c.parameters);
    }
    if (!c.requestBody.empty()) {
      EXPECT_EQ(op["requestBody"].dump(), c.requestBody);
    }
    EXPECT_EQ(op["responses"].dump(), c.responses);
  }
}

TEST(OpenApiDocumentTest, Schemas) {
  const Json& schemas = OpenApiDocument::document()["components"]["schemas"];
  // As with the paths, the schemas are expected in name order, and the strings fix the order of
  // the members inside each one. The system status has its own enum with STARTING, which the
  // status of a single service does not have.
  const std::pair<std::string, std::string> expected[] = {
      {"ComponentHealth", R"({"enum":["OK","FAILED"],"type":"string"})"},
      {"ComponentStatus", R"({"type":"object","properties":{"health":{"$ref":"#/components/schemas/ComponentHealth"}}})"},
      {"ExtendedComponentHealth", R"({"enum":["OK","FAILED","STARTING"],"type":"string"})"},
      {"PropertySource",
       R"({"type":"object","properties":{"name":{"type":"string"},"source":{"type":"object","additionalProperties":{"type":"object"}}}})"},
      {"ServiceConfigDTO",
       R"({"type":"object","properties":{"id":{"type":"string"},"tags":{"type":"array","items":{"type":"string"}}}})"},
      {"ServiceConfigurationProperties",
       R"({"type":"object","properties":{"name":{"type":"string"},"profiles":{"type":"array","items":{"type":"string"}},)"
       R"("propertySources":{"type":"array","items":{"$ref":"#/components/schemas/PropertySource"}}}})"},
      {"ServiceStatusDTO",
       R"({"type":"object","properties":{"id":{"type":"string"},"status":{"$ref":"#/components/schemas/ComponentStatus"},)"
       R"("localization":{"type":"object","additionalProperties":{"type":"object","additionalProperties":{"type":"string"}}}}})"},
      {"StartStopRequestDTO",
       R"({"type":"object","properties":{"tags":{"type":"array","items":{"type":"string"}},"services":{"type":"array","items":{"type":"string"}}}})"},
  };
  std::vector<std::string> names;
  for (const auto& [name, body] : expected) names.push_back(name);
  EXPECT_EQ(keys(schemas), names);
  for (const auto& [name, body] : expected) {
    SCOPED_TRACE(name);
    EXPECT_EQ(schemas[name].dump(), body);
  }
}

TEST(OpenApiDocumentTest, JsonAndYamlCarryTheSameContent) {
  EXPECT_EQ(Json::parse(OpenApiDocument::json()), OpenApiDocument::document());
  // The JSON text is a single line.
  EXPECT_EQ(OpenApiDocument::json().find('\n'), std::string::npos);
  // The YAML text is parsed and converted into the same JSON type, so a scalar that lost its
  // quotes would come back as another type and break the comparison.
  const Json fromYamlText = fromYaml(YAML::Load(OpenApiDocument::yaml()));
  // ordered_json compares member order too.
  EXPECT_EQ(fromYamlText, OpenApiDocument::document()) << OpenApiDocument::yaml();
  // Texts that look like numbers stay texts.
  EXPECT_NE(OpenApiDocument::yaml().find("\"204\""), std::string::npos);
  EXPECT_NE(OpenApiDocument::yaml().find("\"3.0.3\""), std::string::npos);
}

// Validates both forms with an OpenAPI 3.0 schema validator from npm
// (installed into tests/openapi by "npm ci --prefix tests/openapi").
TEST(OpenApiDocumentTest, ValidAgainstTheOpenApiSchema) {
  const std::filesystem::path tool = std::filesystem::path(QUENDOR_SOURCE_DIR) / "tests" / "openapi";
  // The validator is optional, so a machine without node or without the installed package skips
  // the test and does not fail it.
  if (std::system("command -v node > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  if (!std::filesystem::exists(tool / "node_modules" / "@seriousme" / "openapi-schema-validator"))
    GTEST_SKIP() << "the validator is not installed: run npm ci --prefix " << tool.string();
  test::TempDir dir;
  const auto json = dir.write("openapi.json", OpenApiDocument::json());
  const auto yaml = dir.write("openapi.yaml", OpenApiDocument::yaml());
  const auto out = dir.path() / "validator.out";
  // The time limit keeps a hanging validator from blocking the run. The single quotes allow blanks
  // in the paths, though not a single quote. Both output streams go into a file because
  // std::system hands back nothing but the status.
  const std::string command = "timeout 60 node '" + (tool / "validate.mjs").string() + "' '" + json.string() + "' '" +
                              yaml.string() + "' > '" + out.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(out);
  std::stringstream output;
  output << in.rdbuf();
  // Zero means that the command ended normally and reported success. Otherwise the captured text
  // is printed, which is the only place where the validator's messages become visible.
  EXPECT_EQ(status, 0) << output.str();
}

}  // namespace
}  // namespace quendor::web

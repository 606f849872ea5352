// The API description served by the real binary: its addresses, forms and
// validity as an OpenAPI 3.0 document.

#include <gtest/gtest.h>
#include "testing/HttpTest.h"
#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/Installation.h"
#include "testing/YamlToJson.h"

namespace quendor::e2e {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using test::fromYaml;

class OpenApiE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    inst_ = new test::Installation();
    std::string yaml = "application:\n  services:\n";
    for (int i = 0; i < 8; ++i)
      yaml += "    - start-config:\n        command: \"/bin/sleep\"\n        args: \"" + inst_->sleeperArgs() + "\"\n";
    inst_->writeConfig("e2e.yaml", yaml);
    port_ = test::freePort();
    inst_->start({"-Dhttp.port=" + std::to_string(port_)});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto res = client().Get("/q/openapi.json");
      if (res && res->status == 200) return;
      std::this_thread::sleep_for(20ms);
    }
  }
  static void TearDownTestSuite() {
    inst_->signal(SIGTERM);
    inst_->waitExit(20s);
    delete inst_;
    inst_ = nullptr;
  }
  static test::http::Client client() {
    test::http::Client c("127.0.0.1", port_);
    c.set_connection_timeout(5s);
    c.set_read_timeout(5s);
    return c;
  }

  static test::Installation* inst_;
  static int port_;
};

test::Installation* OpenApiE2eTest::inst_ = nullptr;
int OpenApiE2eTest::port_ = 0;

TEST_F(OpenApiE2eTest, FormsByPathQueryAndAccept) {
  struct Case {
    std::string path;
    test::http::Headers headers;
    bool json;
  };
  const Case cases[] = {
      {"/q/openapi", {}, false},
      {"/q/openapi?format=json", {}, true},
      {"/q/openapi?format=Json&format=yaml", {}, true},
      {"/q/openapi", {{"Accept", "application/json"}}, true},
      {"/q/openapi", {{"Accept", "*/*"}}, false},
      {"/q/openapi.json", {}, true},
      {"/q/openapi.yaml", {}, false},
      {"/q/openapi.yml", {{"Accept", "application/json"}}, false},
  };
  Json json;
  std::string yaml;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    auto res = client().Get(k.path, k.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"),
              k.json ? "application/json;charset=UTF-8" : "application/yaml;charset=UTF-8");
    if (k.json) {
      json = Json::parse(res->body);
    } else {
      yaml = res->body;
    }
  }
  ASSERT_FALSE(json.is_null());
  EXPECT_EQ(fromYaml(YAML::Load(yaml)), json);
  std::vector<std::string> top;
  for (const auto& [k, v] : json.items()) top.push_back(k);
  EXPECT_EQ(top, (std::vector<std::string>{"openapi", "info", "paths", "components"}));
  EXPECT_EQ(json["info"]["title"], "quendor API");
  EXPECT_EQ(json["info"]["version"], QUENDOR_VERSION);
  EXPECT_EQ(json["paths"]["/api/services/start"]["post"]["responses"].dump(), R"({"204":{"description":"No Content"}})");
  EXPECT_TRUE(json["paths"].contains("/{service}/{profile}"));
}

TEST_F(OpenApiE2eTest, ServedDocumentIsValidOpenApi30) {
  const std::filesystem::path tool = std::filesystem::path(QUENDOR_SOURCE_DIR) / "tests" / "openapi";
  if (std::system("command -v node > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  if (!std::filesystem::exists(tool / "node_modules" / "@seriousme" / "openapi-schema-validator"))
    GTEST_SKIP() << "the validator is not installed: run npm ci --prefix " << tool.string();
  auto json = client().Get("/q/openapi.json");
  auto yaml = client().Get("/q/openapi.yaml");
  ASSERT_TRUE(json && yaml);
  const auto jsonFile = inst_->write("openapi.json", json->body);
  const auto yamlFile = inst_->write("openapi.yaml", yaml->body);
  const auto out = inst_->root() / "validator.out";
  const std::string command = "timeout 60 node '" + (tool / "validate.mjs").string() + "' '" + jsonFile.string() +
                              "' '" + yamlFile.string() + "' > '" + out.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(out);
  std::stringstream output;
  output << in.rdbuf();
  EXPECT_EQ(status, 0) << output.str();
}

}  // namespace
}  // namespace quendor::e2e

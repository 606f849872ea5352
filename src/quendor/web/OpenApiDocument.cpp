#include "web/OpenApiDocument.h"

#include <yaml-cpp/yaml.h>

namespace quendor::web {
namespace {

using Json = nlohmann::ordered_json;

const char* kJson = "application/json";
const char* kServiceTag = "Service Rest Controller";

Json ref(const std::string& schema) { return Json{{"$ref", "#/components/schemas/" + schema}}; }
Json arrayOf(Json items) { return Json{{"type", "array"}, {"items", std::move(items)}}; }
Json stringType() { return Json{{"type", "string"}}; }
Json objectWith(Json properties) { return Json{{"type", "object"}, {"properties", std::move(properties)}}; }

Json ok(const std::string& mediaType, Json schema) {
  return Json{{"200", {{"description", "OK"}, {"content", {{mediaType, {{"schema", std::move(schema)}}}}}}}};
}
Json noContent() { return Json{{"204", {{"description", "No Content"}}}}; }

Json operation(const std::string& tag, Json responses) {
  return Json{{"tags", Json::array({tag})}, {"responses", std::move(responses)}};
}
// An operation with its members in the order tags, parameters, requestBody, responses.
Json operation(const std::string& tag, Json parameters, Json requestBody, Json responses) {
  Json op{{"tags", Json::array({tag})}};
  if (!parameters.is_null()) op["parameters"] = std::move(parameters);
  if (!requestBody.is_null()) op["requestBody"] = std::move(requestBody);
  op["responses"] = std::move(responses);
  return op;
}

Json startStopBody() { return Json{{"content", {{kJson, {{"schema", ref("StartStopRequestDTO")}}}}}}; }

Json pathParameter(const std::string& name) {
  return Json{{"name", name}, {"in", "path"}, {"required", true}, {"schema", stringType()}};
}

Json build() {
  Json paths = Json::object();
  paths["/api/services/config"]["get"] = operation(kServiceTag, ok(kJson, arrayOf(ref("ServiceConfigDTO"))));
  paths["/api/services/repair"]["post"] = operation(kServiceTag, noContent());
  paths["/api/services/restart"]["post"] = operation(kServiceTag, nullptr, startStopBody(), noContent());
  paths["/api/services/start"]["post"] = operation(kServiceTag, nullptr, startStopBody(), noContent());
  paths["/api/services/status"]["get"] =
      operation(kServiceTag, Json::array({Json{{"name", "grouped"}, {"in", "query"}, {"schema", {{"type", "boolean"}}}}}),
                nullptr, ok(kJson, arrayOf(ref("ServiceStatusDTO"))));
  paths["/api/services/stop"]["post"] = operation(kServiceTag, nullptr, startStopBody(), noContent());
  paths["/api/system/status"]["get"] =
      operation("System Status Rest Controller", ok(kJson, ref("ExtendedComponentHealth")));
  paths["/{service}/{profile}"]["get"] =
      operation("Config Server Rest Controller", Json::array({pathParameter("profile"), pathParameter("service")}),
                nullptr,
                ok("application/vnd.spring-cloud.config-server.v2+json", ref("ServiceConfigurationProperties")));

  Json schemas = Json::object();
  schemas["ComponentHealth"] = Json{{"enum", {"OK", "FAILED"}}, {"type", "string"}};
  schemas["ComponentStatus"] = objectWith(Json{{"health", ref("ComponentHealth")}});
  schemas["ExtendedComponentHealth"] = Json{{"enum", {"OK", "FAILED", "STARTING"}}, {"type", "string"}};
  schemas["PropertySource"] = objectWith(
      Json{{"name", stringType()}, {"source", {{"type", "object"}, {"additionalProperties", {{"type", "object"}}}}}});
  schemas["ServiceConfigDTO"] = objectWith(Json{{"id", stringType()}, {"tags", arrayOf(stringType())}});
  schemas["ServiceConfigurationProperties"] = objectWith(Json{
      {"name", stringType()}, {"profiles", arrayOf(stringType())}, {"propertySources", arrayOf(ref("PropertySource"))}});
  schemas["ServiceStatusDTO"] = objectWith(
      Json{{"id", stringType()},
           {"status", ref("ComponentStatus")},
           {"localization",
            {{"type", "object"},
             {"additionalProperties", {{"type", "object"}, {"additionalProperties", {{"type", "string"}}}}}}}});
  schemas["StartStopRequestDTO"] = objectWith(Json{{"tags", arrayOf(stringType())}, {"services", arrayOf(stringType())}});

  Json doc = Json::object();
  doc["openapi"] = "3.0.3";
  doc["info"] = Json{{"title", "quendor API"}, {"version", QUENDOR_VERSION}};
  doc["paths"] = std::move(paths);
  doc["components"] = Json{{"schemas", std::move(schemas)}};
  return doc;
}

// Strings are always quoted: the emitter would otherwise write "204" or
// "true" plainly, and a reader would take them for a number or a boolean.
void emit(YAML::Emitter& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      out << YAML::BeginMap;
      for (const auto& [key, member] : value.items()) {
        out << YAML::Key << YAML::DoubleQuoted << key << YAML::Value;
        emit(out, member);
      }
      out << YAML::EndMap;
      break;
    case Json::value_t::array:
      out << YAML::BeginSeq;
      for (const auto& element : value) emit(out, element);
      out << YAML::EndSeq;
      break;
    case Json::value_t::string:
      out << YAML::DoubleQuoted << value.get<std::string>();
      break;
    case Json::value_t::boolean:
      out << value.get<bool>();
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      out << value.get<long long>();
      break;
    case Json::value_t::number_float:
      out << value.get<double>();
      break;
    default:
      out << YAML::Null;
      break;
  }
}

}  // namespace

const nlohmann::ordered_json& OpenApiDocument::document() {
  static const Json doc = build();
  return doc;
}

const std::string& OpenApiDocument::json() {
  static const std::string text = document().dump(-1, ' ', false, Json::error_handler_t::replace);
  return text;
}

const std::string& OpenApiDocument::yaml() {
  static const std::string text = [] {
    YAML::Emitter out;
    emit(out, document());
    return std::string(out.c_str()) + "\n";
  }();
  return text;
}

}  // namespace quendor::web

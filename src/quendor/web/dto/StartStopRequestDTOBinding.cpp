#include "web/dto/StartStopRequestDTOBinding.h"

#include <nlohmann/json.hpp>

#include "support/error/Errors.h"

namespace quendor::web::dto {
namespace {

using Json = nlohmann::json;

// Deeper nesting than any valid request can need is refused before parsing.
constexpr int kMaxDepth = 32;

bool nestsTooDeep(std::string_view body) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::optional<std::vector<std::string>> textList(const Json& object, const char* member) {
  auto it = object.find(member);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) throw support::MalformedInputError(std::string("\"") + member + "\" must be an array or null");
  std::vector<std::string> values;
  for (const auto& element : *it) {
    if (!element.is_string())
      throw support::MalformedInputError(std::string("\"") + member + "\" must hold only strings");
    values.push_back(element.get<std::string>());
  }
  return values;
}

}  // namespace

std::optional<StartStopRequestDTO> StartStopRequestDTOBinding::fromJson(std::string_view body) {
  // Only a body of no bytes at all is "no body"; blanks alone are not JSON.
  if (body.empty()) return std::nullopt;
  if (nestsTooDeep(body)) throw support::MalformedInputError("The request body nests too deeply");
  Json json;
  try {
    json = Json::parse(body);
  } catch (const Json::exception&) {
    throw support::MalformedInputError("The request body is not valid JSON");
  }
  if (json.is_null()) return std::nullopt;
  if (!json.is_object()) throw support::MalformedInputError("The request body must be a JSON object");
  StartStopRequestDTO request;
  request.tags = textList(json, "tags");
  request.services = textList(json, "services");
  return request;
}

}  // namespace quendor::web::dto

// The JSON binding of a start, stop or restart request body. Only
// MalformedInputError may escape (the API answers it with 400); a bound
// request carries exactly the strings of the body's "tags" and "services"
// arrays; only a body of no bytes or null gives no request, and a body of
// blanks alone is refused.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "support/error/Errors.h"
#include "web/dto/StartStopRequestDTOBinding.h"

namespace {

using quendor::web::dto::StartStopRequestDTO;

// The list that the body gives for `member`, as the binding should see it.
std::optional<std::vector<std::string>> expectedList(const nlohmann::json& body, const char* member) {
  const auto it = body.find(member);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) quendor::fuzz::fail("bound a list that is not an array");
  std::vector<std::string> out;
  for (const auto& element : *it) {
    if (!element.is_string()) quendor::fuzz::fail("bound a list holding something other than strings");
    out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  std::optional<StartStopRequestDTO> request;
  try {
    request = quendor::web::dto::StartStopRequestDTOBinding::fromJson(body);
  } catch (const quendor::support::MalformedInputError&) {
    return 0;
  }
  if (body.empty()) {
    if (request) quendor::fuzz::fail("a request bound from an empty body");
    return 0;
  }
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) quendor::fuzz::fail("a blank body was accepted");
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded()) quendor::fuzz::fail("bound a body that is not JSON");
  if (!request) {
    if (!json.is_null()) quendor::fuzz::fail("no request from a body other than null");
    return 0;
  }
  if (!json.is_object()) quendor::fuzz::fail("bound a body that is not an object");
  if (request->tags != expectedList(json, "tags")) quendor::fuzz::fail("tags differ from the body's");
  if (request->services != expectedList(json, "services")) quendor::fuzz::fail("services differ from the body's");
  return 0;
}

// The strict reading of a health endpoint's 200 answer. Only IoError may
// escape; an answer read as UP or DOWN is a JSON object whose one member is
// "status" with exactly that text, and a missing status comes only from null.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "core/client/HealthCheckHttpClient.h"
#include "support/error/Errors.h"

using quendor::core::client::HealthCheckHttpClient;
using quendor::core::status::HealthStatus;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  std::optional<HealthStatus> status;
  try {
    status = HealthCheckHttpClient::readHealthStatus(body);
  } catch (const quendor::support::IoError&) {
    return 0;
  }
  // What was accepted must be valid JSON of one of the accepted shapes.
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded()) quendor::fuzz::fail("accepted an answer that is not JSON");
  if (!status) {
    if (!json.is_null()) quendor::fuzz::fail("no answer although the body is not null");
    return 0;
  }
  if (!json.is_object() || json.size() > 1 || (json.size() == 1 && !json.contains("status")))
    quendor::fuzz::fail("accepted a body other than an object with the one member status");
  const auto& s = status->getStatus();
  if (!s) {
    if (!json.empty() && !json.at("status").is_null()) quendor::fuzz::fail("no status read from a status that is set");
  } else if (json.at("status") != (*s == HealthStatus::Status::UP ? "UP" : "DOWN")) {
    quendor::fuzz::fail("the status read differs from the one sent");
  }
  return 0;
}

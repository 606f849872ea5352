#include "core/client/HealthCheckHttpClient.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/client/HttpClientFactory.h"
#include "support/error/Errors.h"

namespace quendor::core::client {

using status::HealthStatus;

HealthCheckHttpClient::HealthCheckHttpClient() : httpClient_(HttpClientFactory{}.buildHttpClient()) {}

HealthCheckHttpClient::~HealthCheckHttpClient() = default;

std::optional<HealthStatus> HealthCheckHttpClient::checkHealth(const std::string& url) {
  const auto response = httpClient_->get(url);
  if (response.status != 200) return HealthStatus(HealthStatus::Status::DOWN);
  try {
    return readHealthStatus(response.body);
  } catch (const support::IoError& e) {
    throw support::IoError(
        fmt::format("Reading the answer of {} failed: {}", HttpClient::withoutPassword(url), e.what()));
  }
}

std::optional<HealthStatus> HealthCheckHttpClient::readHealthStatus(std::string_view body) {
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    // Translated so that callers need to handle IoError only, not the JSON library's exceptions.
    throw support::IoError(e.what());
  }
  if (json.is_null()) return std::nullopt;
  if (!json.is_object()) throw support::IoError(fmt::format("Expected an object, got {}", json.type_name()));
  // Stays empty for {} and for {"status":null}; both return a HealthStatus without a value, unlike
  // a literal null body, which returns no HealthStatus.
  std::optional<HealthStatus::Status> status;
  for (const auto& [key, value] : json.items()) {
    if (key != "status") throw support::IoError(fmt::format("Unrecognized member \"{}\"", key));
    if (value.is_null()) continue;
    if (value.is_string() && value.get_ref<const std::string&>() == "UP") {
      status = HealthStatus::Status::UP;
    } else if (value.is_string() && value.get_ref<const std::string&>() == "DOWN") {
      status = HealthStatus::Status::DOWN;
    } else {
      // The replace handler keeps dump from throwing on invalid UTF-8 while the message is being
      // built.
      throw support::IoError(fmt::format("Unrecognized status {}", value.dump(-1, ' ', false,
                                                                              nlohmann::json::error_handler_t::replace)));
    }
  }
  return HealthStatus(status);
}

}  // namespace quendor::core::client

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/client/HttpClient.h"
#include "core/status/HealthStatus.h"

namespace quendor::core::client {

// Asks one health endpoint. Used only under its provider's lock.
class HealthCheckHttpClient final {
 public:
  HealthCheckHttpClient();
  ~HealthCheckHttpClient();

  // GET url: an answer other than 200 is DOWN; a 200 body is read strictly as
  // {"status":"UP"|"DOWN"|null} (none for the literal null). Throws IoError
  // when the endpoint cannot be reached or the body is not such an object,
  // ConfigurationError when url is not a valid http URL.
  std::optional<status::HealthStatus> checkHealth(const std::string& url);

  // The strict reading of a 200 body; throws IoError.
  static std::optional<status::HealthStatus> readHealthStatus(std::string_view body);

 private:
  std::unique_ptr<HttpClient> httpClient_;
};

}  // namespace quendor::core::client

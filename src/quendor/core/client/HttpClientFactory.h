#pragma once

#include <chrono>
#include <memory>

#include "core/client/HttpClient.h"

namespace quendor::core::client {

// Builds the HTTP client of a health check: plain HTTP, one connection.
class HttpClientFactory final {
 public:
  static constexpr std::chrono::seconds kConnectTimeout{2};
  static constexpr std::chrono::seconds kExchangeTimeout{5};
  static constexpr std::size_t kMaxBody = 1 << 20;

  std::unique_ptr<HttpClient> buildHttpClient() const;
};

}  // namespace quendor::core::client

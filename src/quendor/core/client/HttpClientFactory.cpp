/*
 * Hands its caller a fresh HttpClient on each call, built with the header's limits.
 */
#include "core/client/HttpClientFactory.h"

namespace quendor::core::client {

std::unique_ptr<HttpClient> HttpClientFactory::buildHttpClient() const {
  return std::make_unique<HttpClient>(kConnectTimeout, kExchangeTimeout, kMaxBody);
}

}  // namespace quendor::core::client

#pragma once

#include <optional>
#include <string>

#include "support/config/ConfigInterceptor.h"

namespace quendor::config::interceptor {

// Points the health address of the visit-request service at the port that the
// installation sets. For every "application.services[N].health" lookup whose
// address names the port 9600, the port is replaced by
// "visit-request-service.port" of the property file named by
// "application.properties.vr" (9600 when the file has no such key or cannot be
// read). Everything else of the address (user information, host, path, query,
// fragment) is kept as written. Stateless; the file is read on each such
// lookup.
//
// Throws support::ConfigurationError when a health address does not parse
// once "http://" is put in front, when the port in the file is not a whole
// number in 1..65535, and passes on support::MalformedInputError of a
// malformed file.
class VisitRequestPortInterceptor final : public support::config::ConfigInterceptor {
 public:
  std::optional<support::config::ConfigValue> getValue(support::config::LookupContext& context,
                                                       const std::string& key) override;

  // The port set in the visit-request property file, or 9600.
  int readPort(support::config::LookupContext& context) const;
};

}  // namespace quendor::config::interceptor

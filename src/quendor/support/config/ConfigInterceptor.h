#pragma once

#include <optional>
#include <string>

namespace quendor::support::config {

// One configuration value as the layered reader yields it: the text after
// layers, profile and placeholders, and where it came from.
struct ConfigValue {
  std::string value;
  std::string origin;  // e.g. "built-in", "file ../conf/qv/a.yaml", "environment", "-D"
};

// What an interceptor receives: a way to pass a lookup of any key on to the
// rest of the reader (layers merged, profile applied, placeholders expanded).
class LookupContext {
 public:
  virtual ~LookupContext() = default;
  virtual std::optional<ConfigValue> proceed(const std::string& key) = 0;
};

// A hook that the reader calls for every key lookup. It may pass the lookup on
// and may replace the value that comes back; what it returns is final. May
// throw ConfigurationError, which the reader reports like any other problem of
// that key.
class ConfigInterceptor {
 public:
  virtual ~ConfigInterceptor() = default;
  virtual std::optional<ConfigValue> getValue(LookupContext& context, const std::string& key) = 0;
};

}  // namespace quendor::support::config

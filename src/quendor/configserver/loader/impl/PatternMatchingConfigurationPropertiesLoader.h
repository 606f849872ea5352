#pragma once

#include <re2/re2.h>

#include <memory>
#include <string>

#include "configserver/loader/api/ConfigurationPropertiesLoader.h"

namespace quendor::configserver::loader::impl {

// Yields the delegate's properties whose whole key matches the pattern
// (case-sensitive; a pattern matching only part of the key rejects it, with or
// without anchors). The pattern arrives compiled, so fixed patterns are
// compiled once by their owners; it must be ok().
class PatternMatchingConfigurationPropertiesLoader final : public api::ConfigurationPropertiesLoader {
 public:
  PatternMatchingConfigurationPropertiesLoader(api::ConfigurationPropertiesLoaderPtr delegate,
                                               std::shared_ptr<const re2::RE2> pattern);

  api::PropertySequence load() const override;

  // Compiles a case-sensitive pattern for such a loader, with the engine's
  // own error log off. Throws IllegalStateError when it does not compile.
  static std::shared_ptr<const re2::RE2> compile(
      const std::string& pattern, re2::RE2::Options::Encoding encoding = re2::RE2::Options::EncodingUTF8);

 private:
  api::ConfigurationPropertiesLoaderPtr delegate_;
  std::shared_ptr<const re2::RE2> pattern_;
};

}  // namespace quendor::configserver::loader::impl

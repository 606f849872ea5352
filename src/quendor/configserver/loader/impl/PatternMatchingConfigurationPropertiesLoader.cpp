/*
 * Selects properties by key by handing a full-match test to a filtering loader. compile() builds
 * patterns that the constructor accepts.
 */
#include "configserver/loader/impl/PatternMatchingConfigurationPropertiesLoader.h"

#include <utility>

#include "configserver/loader/impl/FilteringConfigurationPropertiesLoader.h"
#include "support/error/Errors.h"

namespace quendor::configserver::loader::impl {

PatternMatchingConfigurationPropertiesLoader::PatternMatchingConfigurationPropertiesLoader(
    api::ConfigurationPropertiesLoaderPtr delegate, std::shared_ptr<const re2::RE2> pattern)
    : delegate_(std::move(delegate)), pattern_(std::move(pattern)) {
  // The null test comes first because ok() and pattern() need an object. Failing here keeps load()
  // from ever matching with an unusable pattern.
  if (!pattern_ || !pattern_->ok()) {
    throw support::IllegalStateError("Invalid key pattern" + (pattern_ ? ": " + pattern_->pattern() : std::string()));
  }
}

api::PropertySequence PatternMatchingConfigurationPropertiesLoader::load() const {
  // The lambda captures this shared pointer rather than the loader, so the pattern lives as long
  // as the sequence. The filter itself may end with this call.
  auto pattern = pattern_;
  FilteringConfigurationPropertiesLoader filter(
      delegate_, [pattern](const api::ConfigurationProperty& p) { return re2::RE2::FullMatch(p.key(), *pattern); });
  return filter.load();
}

std::shared_ptr<const re2::RE2> PatternMatchingConfigurationPropertiesLoader::compile(
    const std::string& pattern, re2::RE2::Options::Encoding encoding) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_encoding(encoding);
  auto compiled = std::make_shared<const re2::RE2>(pattern, options);
  if (!compiled->ok()) throw support::IllegalStateError("Invalid pattern: " + pattern);
  return compiled;
}

}  // namespace quendor::configserver::loader::impl

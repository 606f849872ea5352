#pragma once

#include <re2/re2.h>

#include <memory>
#include <string>

#include "configserver/loader/api/ConfigurationProperty.h"

namespace quendor::configserver::loader::impl::gateway {

// The value rules of the gateway's property sets.
class ValueRules final {
 public:
  // Exactly "1" is true, exactly "0" is false (no trimming, no case folding);
  // every other value passes unchanged.
  static api::PropertyValue flag(const api::PropertyValue& value);

  // flag, then, for a text, the drive-letter rule: an ASCII capital followed
  // by "/" or "\" loses that second character ("C\:\x" -> "C:\x",
  // "C/x" -> "Cx"); nothing else changes.
  static api::PropertyValue security(const api::PropertyValue& value);

  // A case-sensitive pattern, compiled once by its owner.
  static std::shared_ptr<const re2::RE2> compile(const std::string& pattern);

  ValueRules() = delete;
};

}  // namespace quendor::configserver::loader::impl::gateway

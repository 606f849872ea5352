#pragma once

#include "core/Service.h"

namespace quendor::core::check {

// Decides, at the moment it is asked, whether the installation has enabled a
// managed service. Nothing is cached between checks. Safe to call from several
// threads at once.
class ServiceEnabledChecker {
 public:
  virtual ~ServiceEnabledChecker() = default;
  // A malformed property file throws support::MalformedInputError.
  virtual bool check(const Service& service) const = 0;
};

}  // namespace quendor::core::check

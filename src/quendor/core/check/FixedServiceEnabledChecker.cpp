/*
 * Returns the flag given at construction and ignores the service.
 */
#include "core/check/FixedServiceEnabledChecker.h"

namespace quendor::core::check {

bool FixedServiceEnabledChecker::check(const Service& /*service*/) const { return enabled_; }

}  // namespace quendor::core::check

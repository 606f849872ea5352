#pragma once

#include "core/check/ServiceEnabledChecker.h"

namespace quendor::core::check {

// Always gives the same answer, whatever the service.
class FixedServiceEnabledChecker final : public ServiceEnabledChecker {
 public:
  explicit FixedServiceEnabledChecker(bool enabled) : enabled_(enabled) {}

  bool check(const Service& service) const override;

 private:
  bool enabled_;
};

}  // namespace quendor::core::check

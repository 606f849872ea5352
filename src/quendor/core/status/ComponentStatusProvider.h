#pragma once

#include "core/status/ComponentStatus.h"

namespace quendor::core::status {

// A source of one service's health. getInfo never returns "no value".
class ComponentStatusProvider {
 public:
  virtual ~ComponentStatusProvider() = default;
  virtual ComponentStatus getInfo() = 0;
};

}  // namespace quendor::core::status

#pragma once

#include <memory>
#include <vector>

#include "core/status/ComponentStatusProvider.h"

namespace quendor::core::status {

// The combined health of an ordered list of providers: FAILED as soon as one
// answers FAILED (the later ones are not asked), OK when all answer OK or the
// list is empty. Failures of a provider pass to the caller. No mutable state.
class ComplexComponentStatusProvider final : public ComponentStatusProvider {
 public:
  explicit ComplexComponentStatusProvider(std::vector<std::unique_ptr<ComponentStatusProvider>> providers);

  ComponentStatus getInfo() override;

 private:
  const std::vector<std::unique_ptr<ComponentStatusProvider>> providers_;
};

}  // namespace quendor::core::status

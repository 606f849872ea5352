/*
 * Reduces several health sources to one answer by asking them one after another in the calling
 * thread, so a call takes as long as the providers it asks take together.
 */
#include "core/status/ComplexComponentStatusProvider.h"

namespace quendor::core::status {

ComplexComponentStatusProvider::ComplexComponentStatusProvider(
    std::vector<std::unique_ptr<ComponentStatusProvider>> providers)
    : providers_(std::move(providers)) {}

ComponentStatus ComplexComponentStatusProvider::getInfo() {
  for (const auto& provider : providers_) {
    if (provider->getInfo().getHealth() == ComponentHealth::FAILED) return ComponentStatus::failed();
  }
  return ComponentStatus::ok();
}

}  // namespace quendor::core::status

#include "web/ComponentHealthMapper.h"

namespace quendor::web {
namespace {

// Whole seconds since the epoch, the fraction dropped (towards the past for
// times before the epoch, as a floor).
std::int64_t epochSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

ComponentHealthMapper::ComponentHealthMapper(const support::time::Clock& clock) : clock_(clock) {}

void ComponentHealthMapper::startGraceWindow() { graceWindowStart_.store(epochSeconds(clock_.wallNow())); }

bool ComponentHealthMapper::shouldFallback() const {
  const std::int64_t start = graceWindowStart_.load();
  if (start == kNotOpened) return true;
  return epochSeconds(clock_.wallNow()) - start < kGraceWindowSeconds;
}

ExtendedComponentHealth ComponentHealthMapper::map(core::status::ComponentHealth health) const {
  if (health == core::status::ComponentHealth::FAILED)
    return shouldFallback() ? ExtendedComponentHealth::STARTING : ExtendedComponentHealth::FAILED;
  return ExtendedComponentHealth::OK;
}

}  // namespace quendor::web

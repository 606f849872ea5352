/*
 * Turns the liveness of the child that the supplier returns into OK or FAILED.
 */
#include "core/platform/generic/GenericProcessStatusProvider.h"

namespace quendor::core::platform::generic {

GenericProcessStatusProvider::GenericProcessStatusProvider(ProcessSupplier processSupplier)
    : processSupplier_(std::move(processSupplier)) {}

status::ComponentStatus GenericProcessStatusProvider::getInfo() {
  // Asked afresh on every call, because a restart puts a new handle in place.
  const auto process = processSupplier_();
  return process && process->alive() ? status::ComponentStatus::ok() : status::ComponentStatus::failed();
}

}  // namespace quendor::core::platform::generic

#include "core/platform/generic/GenericProcessStatusProvider.h"

namespace quendor::core::platform::generic {

GenericProcessStatusProvider::GenericProcessStatusProvider(ProcessSupplier processSupplier)
    : processSupplier_(std::move(processSupplier)) {}

status::ComponentStatus GenericProcessStatusProvider::getInfo() {
  const auto process = processSupplier_();
  return process && running(*process) ? status::ComponentStatus::ok() : status::ComponentStatus::failed();
}

// Asked of what the child's waiting thread records, without a system call:
// that thread sits in the wait for the exit and records the exit code as
// soon as the child has gone. Only when the waiting itself failed (the
// thread ended without an exit code) is the system asked.
bool GenericProcessStatusProvider::running(const support::process::ProcessHandle& process) {
  if (process.exitCode()) return false;
  if (!process.finished()) return true;
  return process.alive();
}

}  // namespace quendor::core::platform::generic

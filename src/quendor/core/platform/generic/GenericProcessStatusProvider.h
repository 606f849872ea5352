#pragma once

#include <functional>
#include <optional>

#include "core/status/ComponentStatusProvider.h"
#include "support/process/ProcessHandle.h"

namespace quendor::core::platform::generic {

// OK while the service's current child is alive, FAILED otherwise (also when
// none was ever launched). Takes no lock of the service.
class GenericProcessStatusProvider final : public status::ComponentStatusProvider {
 public:
  using ProcessSupplier = std::function<std::optional<support::process::ProcessHandle>()>;

  explicit GenericProcessStatusProvider(ProcessSupplier processSupplier);

  status::ComponentStatus getInfo() override;

 private:
  static bool running(const support::process::ProcessHandle& process);

  const ProcessSupplier processSupplier_;
};

}  // namespace quendor::core::platform::generic

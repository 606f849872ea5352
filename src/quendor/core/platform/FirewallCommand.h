#pragma once

namespace quendor::core::platform {

// One firewall change run before a protected service starts. execute reports
// a failure to run its tool only in the log and never throws it, so that the
// start it precedes always goes ahead.
class FirewallCommand {
 public:
  virtual ~FirewallCommand() = default;
  virtual void execute() = 0;
};

}  // namespace quendor::core::platform

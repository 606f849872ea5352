#pragma once

#include <atomic>

namespace quendor::core {

// Whether the orderly stop of the agent has begun. The service manager
// raises it before it stops the first service (at TERM or INT, or after a
// failed start-up); it is never lowered. Every start path of a platform
// service (a start through the API, a restart, a repair, the relaunch after
// an exit) asks it under that service's own lock, which the stop takes too:
// a start that comes after the stop has passed its service launches nothing,
// and one that came before is undone by that stop.
class Termination final {
 public:
  void begin() { begun_.store(true); }
  bool begun() const { return begun_.load(); }

 private:
  std::atomic<bool> begun_{false};
};

}  // namespace quendor::core

#pragma once

namespace quendor {

// The entry point and composition root: checks the operating system, takes
// over TERM and INT, reads the configuration, builds every long-lived
// component and opens the listener.
class QuendorApp final {
 public:
  static int main(int argc, char** argv);
};

}  // namespace quendor

#pragma once

#include <string>

namespace quendor::config {

// The built-in configuration, the lowest layer of the layered configuration:
// the location of the configuration directory, the listener settings, the
// user list, the repair schedule, the paths of the installation's property
// files, the heap sizes and the eight managed services.
//
// Every list (tags, start arguments) is given twice: as a plain
// comma-separated key and as indexed keys. A higher layer replaces a list
// only through the plain key; one indexed element given alone has no effect.
// The plain form is safe because no built-in element holds a comma.
class BuiltInConfiguration final {
 public:
  // The YAML text (built once).
  static const std::string& yaml();

  BuiltInConfiguration() = delete;
};

}  // namespace quendor::config

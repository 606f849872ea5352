#pragma once

#include <cstddef>
#include <string>

namespace quendor::support::properties {

// Reads a small regular file whole, never waiting on what is not one: a FIFO,
// a device (/dev/zero) or a directory is refused without reading, so is a
// file larger than the bound. The file is closed before read returns, on every
// path.
class BoundedFileReader final {
 public:
  // The file's bytes. Throws IoError when it cannot be opened or read, is not
  // a regular file, or holds more than maxBytes.
  static std::string read(const std::string& path, std::size_t maxBytes);

  BoundedFileReader() = delete;
};

}  // namespace quendor::support::properties

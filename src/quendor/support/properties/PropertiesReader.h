#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quendor::support::properties {

// Reader of the properties-file format. Input bytes are decoded as UTF-8;
// undecodable bytes become U+FFFD. A key that occurs more than once keeps its
// last value (and its first position). A malformed \uXXXX escape throws
// MalformedInputError.
class PropertiesReader final {
 public:
  using Entries = std::vector<std::pair<std::string, std::string>>;

  // Parses the whole text.
  static Entries parse(std::string_view bytes);

  // Reads and parses a whole file; the file is closed before returning, on
  // every path. Throws IoError when the file cannot be opened or read (missing,
  // a directory, no permission).
  static Entries readFile(const std::string& path);
};

}  // namespace quendor::support::properties

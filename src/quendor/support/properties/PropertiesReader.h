#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quendor::support::properties {

// Reader of the properties-file format, exactly as the reference platform's
// reader of a UTF-8 text (line continuation, comments, escapes and blank
// handling alike). Input bytes are decoded as UTF-8; every ill-formed
// sequence becomes one U+FFFD, in the same units as the reference decoder (the
// three bytes of an encoded surrogate give one). A key that occurs more than
// once keeps its last value (and its first position). A malformed \uXXXX
// escape throws MalformedInputError. A \u escape of a lone UTF-16 surrogate
// gives U+FFFD, since the text is held as UTF-8.
class PropertiesReader final {
 public:
  using Entries = std::vector<std::pair<std::string, std::string>>;

  // The largest file readFile reads; a larger one is an IoError.
  static constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

  // Parses the whole text.
  static Entries parse(std::string_view bytes);

  // Reads and parses a whole file; the file is closed before returning, on
  // every path. Throws IoError when the file cannot be read: missing, no
  // permission, not a regular file (a directory, a FIFO, a device: never
  // waited on) or larger than kMaxFileBytes.
  static Entries readFile(const std::string& path);
};

}  // namespace quendor::support::properties

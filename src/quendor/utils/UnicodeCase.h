#pragma once

#include <string>
#include <string_view>

namespace quendor::utils {

// Letter case of UTF-8 text by the full case mappings of the Unicode standard
// with the rules of the locale en-US (which has no language-specific ones):
// "ß" upper-cases to "SS", a dotless "ı" to "I", a long "ſ" to "S", and a
// capital sigma lower-cases to the final form at the end of a word. The same
// on every host, whatever its locale. Bytes that are not well-formed UTF-8
// are kept as they are.
class UnicodeCase final {
 public:
  static std::string toUpperCase(std::string_view utf8);
  static std::string toLowerCase(std::string_view utf8);

  UnicodeCase() = delete;
};

}  // namespace quendor::utils

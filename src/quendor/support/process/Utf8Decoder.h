#pragma once

#include <string>
#include <string_view>

namespace quendor::support::process {

// Turns bytes that should be UTF-8 into valid UTF-8: every maximal ill-formed
// subsequence becomes one U+FFFD, well-formed sequences pass unchanged.
class Utf8Decoder final {
 public:
  static std::string decode(std::string_view bytes);
};

}  // namespace quendor::support::process

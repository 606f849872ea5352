#include "support/process/Utf8Decoder.h"

#include <cstddef>

namespace quendor::support::process {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool isContinuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

}  // namespace

std::string Utf8Decoder::decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte; the
    // narrowed ranges exclude overlong forms, surrogates and values above
    // U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool valid = true;
    for (std::size_t k = 1; k < length; ++k, ++j) {
      if (j >= n) {
        valid = false;
        break;
      }
      const auto b = static_cast<unsigned char>(bytes[j]);
      const bool inRange = (k == 1) ? (b >= low && b <= high) : isContinuation(b);
      if (!inRange) {
        valid = false;
        break;
      }
    }
    if (valid) {
      out.append(bytes.substr(i, length));
    } else {
      out.append(kReplacement);
    }
    i = j;  // an invalid sequence consumes its valid prefix only
  }
  return out;
}

}  // namespace quendor::support::process

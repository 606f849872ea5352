/*
 * Encodes text as padded Base64 and puts the Basic scheme in front, so tests can send credentials
 * in header form.
 */
#pragma once

#include <string>
#include <string_view>

namespace quendor::test {

// Standard Base64 with padding, for building Authorization headers.
inline std::string base64(std::string_view text) {
  static constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char c : text) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> bits) & 0x3F]);
    }
  }
  // One leftover byte leaves 2 bits, two leave 4; they are shifted up to a full sextet, so "a"
  // gives "YQ" before padding.
  if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3F]);
  while (out.size() % 4 != 0) out.push_back('=');
  return out;
}

inline std::string basicAuthorization(std::string_view userColonPassword) {
  return "Basic " + base64(userColonPassword);
}

}  // namespace quendor::test

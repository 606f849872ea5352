#include "utils/UnicodeCase.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

#include "utils/UnicodeCaseData.inc"

namespace quendor::utils {
namespace {

using unicode_case_data::Mapping;
using unicode_case_data::Range;

constexpr char32_t kInvalid = 0xFFFFFFFF;  // a byte that is not well-formed UTF-8
constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;

// One decoded character and where it stands in the input.
struct Char {
  char32_t cp;
  std::size_t start;
  std::size_t length;
};

// Decodes well-formed UTF-8; every other byte is a character of its own with
// the value kInvalid.
std::vector<Char> decode(std::string_view s) {
  std::vector<Char> out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    int need = -1;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80) {
      need = 0, cp = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      need = 1, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    std::size_t j = i + 1;
    for (int k = 0; need > 0 && k < need; ++k, ++j) {
      const auto c = j < s.size() ? static_cast<unsigned char>(s[j]) : 0;
      if (c < (k == 0 ? lo : 0x80) || c > (k == 0 ? hi : 0xBF)) {
        need = -1;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    if (need < 0) {
      out.push_back({kInvalid, i, 1});
      ++i;
    } else {
      out.push_back({cp, i, j - i});
      i = j;
    }
  }
  return out;
}

void encode(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

template <std::size_t N>
const Mapping* find(const Mapping (&table)[N], char32_t cp) {
  const auto it = std::lower_bound(std::begin(table), std::end(table), cp,
                                   [](const Mapping& m, char32_t c) { return m.from < c; });
  return it != std::end(table) && it->from == cp ? it : nullptr;
}

template <std::size_t N>
bool inRanges(const Range (&table)[N], char32_t cp) {
  const auto it = std::upper_bound(std::begin(table), std::end(table), cp,
                                   [](char32_t c, const Range& r) { return c < r.first; });
  return it != std::begin(table) && std::prev(it)->last >= cp;
}

bool isCased(char32_t cp) { return cp != kInvalid && inRanges(unicode_case_data::kCased, cp); }
bool isCaseIgnorable(char32_t cp) { return cp != kInvalid && inRanges(unicode_case_data::kCaseIgnorable, cp); }

// The standard's Final_Sigma condition: a cased letter before (case-ignorable
// characters in between allowed) and none after.
bool isFinalSigma(const std::vector<Char>& chars, std::size_t at) {
  std::size_t i = at;
  bool casedBefore = false;
  while (i > 0) {
    const char32_t cp = chars[--i].cp;
    if (isCaseIgnorable(cp)) continue;
    casedBefore = isCased(cp);
    break;
  }
  if (!casedBefore) return false;
  for (std::size_t j = at + 1; j < chars.size(); ++j) {
    const char32_t cp = chars[j].cp;
    if (isCaseIgnorable(cp)) continue;
    return !isCased(cp);
  }
  return true;
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

template <std::size_t N>
std::string convert(std::string_view s, const Mapping (&table)[N], bool lower) {
  std::string out;
  out.reserve(s.size());
  if (isAscii(s)) {
    // The full mappings of ASCII letters are the ASCII ones.
    for (const char c : s) {
      if (lower && c >= 'A' && c <= 'Z') {
        out.push_back(static_cast<char>(c - 'A' + 'a'));
      } else if (!lower && c >= 'a' && c <= 'z') {
        out.push_back(static_cast<char>(c - 'a' + 'A'));
      } else {
        out.push_back(c);
      }
    }
    return out;
  }
  const auto chars = decode(s);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const Char& c = chars[i];
    if (c.cp == kInvalid) {
      out.append(s.substr(c.start, c.length));
      continue;
    }
    if (lower && c.cp == kCapitalSigma && isFinalSigma(chars, i)) {
      encode(out, kFinalSigma);
      continue;
    }
    const Mapping* m = find(table, c.cp);
    if (!m) {
      out.append(s.substr(c.start, c.length));
      continue;
    }
    for (const char32_t to : m->to) {
      if (to == 0) break;
      encode(out, to);
    }
  }
  return out;
}

}  // namespace

std::string UnicodeCase::toUpperCase(std::string_view utf8) { return convert(utf8, unicode_case_data::kUpper, false); }

std::string UnicodeCase::toLowerCase(std::string_view utf8) { return convert(utf8, unicode_case_data::kLower, true); }

}  // namespace quendor::utils

#include "support/properties/PropertiesReader.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "support/error/Errors.h"
#include "support/properties/BoundedFileReader.h"

namespace quendor::support::properties {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool inRange(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// The text with every ill-formed UTF-8 sequence replaced by one U+FFFD, or
// nothing when the bytes are well-formed already. The units replaced are the
// reference decoder's: a maximal prefix of a well-formed sequence is one
// unit, except that a lead byte ED takes any continuation byte and a complete
// encoded surrogate (ED A0..BF 80..BF) is one unit of three bytes.
std::optional<std::string> replaceIllFormedUtf8(std::string_view in) {
  std::optional<std::string> out;
  std::size_t copied = 0;  // bytes of in already in out, or well-formed so far
  std::size_t i = 0;
  const std::size_t n = in.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (inRange(b, 0xC2, 0xDF)) {
      need = 1;
    } else if (b == 0xE0) {
      need = 2, lo = 0xA0;
    } else if (inRange(b, 0xE1, 0xEF)) {
      need = 2;
    } else if (b == 0xF0) {
      need = 3, lo = 0x90;
    } else if (inRange(b, 0xF1, 0xF3)) {
      need = 3;
    } else if (b == 0xF4) {
      need = 3, hi = 0x8F;  // nothing above U+10FFFF
    }
    std::size_t j = i + 1;
    int got = 0;
    while (got < need && j < n) {
      const auto c = static_cast<unsigned char>(in[j]);
      if (!(got == 0 ? inRange(c, lo, hi) : inRange(c, 0x80, 0xBF))) break;
      ++got;
      ++j;
    }
    const bool surrogate = b == 0xED && got == 2 && static_cast<unsigned char>(in[i + 1]) >= 0xA0;
    if (need > 0 && got == need && !surrogate) {
      i = j;
      continue;
    }
    if (!out) {
      out.emplace();
      out->reserve(n + 16);
    }
    out->append(in.substr(copied, i - copied));
    out->append(kReplacement);
    i = need == 0 ? i + 1 : j;
    copied = i;
  }
  if (out) out->append(in.substr(copied));
  return out;
}

void appendCodePoint(std::string& out, std::uint32_t cp) {
  char buf[4];
  std::size_t len;
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    len = 1;
  } else if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    len = 2;
  } else if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    len = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    len = 4;
  }
  out.append(buf, len);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }
bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Resolves the escapes of one key or value. \uXXXX escapes are UTF-16 code
// units: a high and a low surrogate in a row make one character, a lone
// surrogate becomes U+FFFD. Text between escapes is copied in whole runs.
std::string unescape(std::string_view s) {
  std::size_t backslash = s.find('\\');
  if (backslash == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::uint32_t pendingHigh = 0;  // a high surrogate waiting for its low half
  auto flushPending = [&] {
    if (pendingHigh != 0) {
      out += kReplacement;
      pendingHigh = 0;
    }
  };
  std::size_t i = 0;
  while (i < s.size()) {
    if (backslash != i) {
      const std::size_t end = backslash == std::string_view::npos ? s.size() : backslash;
      flushPending();
      out.append(s.substr(i, end - i));
      i = end;
      continue;
    }
    ++i;
    // A lone trailing backslash cannot reach here: the line reader drops it.
    if (i >= s.size()) break;
    const char c = s[i++];
    if (c == 'u') {
      if (s.size() - i < 4) throw MalformedInputError("Malformed \\uxxxx encoding.");
      std::uint32_t unit = 0;
      for (int k = 0; k < 4; ++k) {
        const int h = hexValue(s[i + k]);
        if (h < 0) throw MalformedInputError("Malformed \\uxxxx encoding.");
        unit = unit * 16 + static_cast<std::uint32_t>(h);
      }
      i += 4;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        flushPending();
        pendingHigh = unit;
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        if (pendingHigh != 0) {
          appendCodePoint(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00));
          pendingHigh = 0;
        } else {
          out += kReplacement;
        }
      } else {
        flushPending();
        appendCodePoint(out, unit);
      }
    } else {
      flushPending();
      switch (c) {
        case 't': out.push_back('\t'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 'f': out.push_back('\f'); break;
        default: out.push_back(c); break;
      }
    }
    backslash = s.find('\\', i);
  }
  flushPending();
  return out;
}

// Splits decoded text into logical lines, step for step as the reference
// reader does: blank lines and comment lines are dropped, a line that ends in
// an odd number of backslashes continues on the next one (that backslash
// removed, the next line's leading blanks dropped), and a logical line left
// empty by a continuation goes on as a new one (so a comment can follow). At
// the end of the text a pending backslash is dropped, and a logical line made
// only of it is an empty entry. Escapes are still in place.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  // The next logical line, or false at the end. The view stays valid until
  // the next call.
  bool next(std::string_view& line) {
    joined_.clear();
    line = {};
    bool isJoined = false;  // the line is in joined_, not a view of the text
    bool skipBlanks = true;
    bool afterContinuation = false;
    bool pendingBackslash = false;  // the line ends in an unescaped backslash
    auto length = [&] { return isJoined ? joined_.size() : line.size(); };
    auto finish = [&]() {
      if (isJoined) line = joined_;
      if (pendingBackslash) line.remove_suffix(1);
      return true;
    };
    while (true) {
      if (pos_ >= text_.size()) {
        if (length() == 0) return false;
        return finish();
      }
      if (skipBlanks) {
        const char c = text_[pos_];
        if (isBlank(c) || (!afterContinuation && isLineEnd(c))) {
          ++pos_;
          continue;
        }
        skipBlanks = false;
        afterContinuation = false;
      }
      if (length() == 0 && (text_[pos_] == '#' || text_[pos_] == '!')) {
        while (pos_ < text_.size() && !isLineEnd(text_[pos_])) ++pos_;
        if (pos_ >= text_.size()) return false;
        ++pos_;  // one line end; a following LF is skipped as a blank line
        skipBlanks = true;
        continue;
      }
      const std::size_t start = pos_;
      while (pos_ < text_.size() && !isLineEnd(text_[pos_])) ++pos_;
      if (pos_ > start) {
        const std::string_view run = text_.substr(start, pos_ - start);
        std::size_t backslashes = 0;
        while (backslashes < run.size() && run[run.size() - 1 - backslashes] == '\\') ++backslashes;
        pendingBackslash = backslashes % 2 == 1;
        if (isJoined) {
          joined_.append(run);
        } else if (line.empty()) {
          line = run;
        } else {
          joined_.assign(line);
          joined_.append(run);
          isJoined = true;
        }
      }
      if (pos_ >= text_.size()) continue;
      const char lineEnd = text_[pos_++];
      if (length() == 0) {
        skipBlanks = true;
        continue;
      }
      if (pos_ >= text_.size() || !pendingBackslash) return finish();
      // A continuation: the backslash goes, the next line joins this one.
      if (isJoined) {
        joined_.pop_back();
      } else {
        line.remove_suffix(1);
      }
      pendingBackslash = false;
      skipBlanks = true;
      afterContinuation = true;
      if (lineEnd == '\r' && text_[pos_] == '\n') ++pos_;
    }
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string joined_;
};

// Splits a logical line into its raw key and raw value.
void splitLine(std::string_view line, std::string_view& key, std::string_view& value) {
  std::size_t keyLen = 0;
  std::size_t valueStart = line.size();
  bool hasSeparator = false;
  bool precedingBackslash = false;
  while (keyLen < line.size()) {
    const char c = line[keyLen];
    if (!precedingBackslash && (c == '=' || c == ':')) {
      valueStart = keyLen + 1;
      hasSeparator = true;
      break;
    }
    if (!precedingBackslash && isBlank(c)) {
      valueStart = keyLen + 1;
      break;
    }
    precedingBackslash = c == '\\' ? !precedingBackslash : false;
    ++keyLen;
  }
  while (valueStart < line.size()) {
    const char c = line[valueStart];
    if (!isBlank(c)) {
      if (!hasSeparator && (c == '=' || c == ':')) {
        hasSeparator = true;
      } else {
        break;
      }
    }
    ++valueStart;
  }
  key = line.substr(0, keyLen);
  value = line.substr(valueStart);
}

}  // namespace

PropertiesReader::Entries PropertiesReader::parse(std::string_view bytes) {
  const std::optional<std::string> replaced = replaceIllFormedUtf8(bytes);
  const std::string_view text = replaced ? std::string_view(*replaced) : bytes;
  Entries entries;
  std::unordered_map<std::string, std::size_t> positions;
  LineReader reader(text);
  std::string_view line;
  while (reader.next(line)) {
    std::string_view rawKey, rawValue;
    splitLine(line, rawKey, rawValue);
    std::string key = unescape(rawKey);
    std::string value = unescape(rawValue);
    auto [it, inserted] = positions.try_emplace(key, entries.size());
    if (inserted) {
      entries.emplace_back(std::move(key), std::move(value));
    } else {
      entries[it->second].second = std::move(value);
    }
  }
  return entries;
}

PropertiesReader::Entries PropertiesReader::readFile(const std::string& path) {
  // Parsed after the file is closed: a malformed escape leaves nothing open.
  return parse(BoundedFileReader::read(path, kMaxFileBytes));
}

}  // namespace quendor::support::properties

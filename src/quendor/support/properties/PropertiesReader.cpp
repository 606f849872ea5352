#include "support/properties/PropertiesReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "support/error/Errors.h"

namespace quendor::support::properties {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool inRange(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// Copies bytes to UTF-8, replacing every maximal ill-formed subsequence by one
// U+FFFD (the replacement practice of the Unicode standard).
std::string decodeUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  const std::size_t n = in.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (inRange(b, 0xC2, 0xDF)) {
      need = 1;
    } else if (b == 0xE0) {
      need = 2, lo = 0xA0;
    } else if (inRange(b, 0xE1, 0xEC) || b == 0xEE || b == 0xEF) {
      need = 2;
    } else if (b == 0xED) {
      need = 2, hi = 0x9F;  // no surrogates
    } else if (b == 0xF0) {
      need = 3, lo = 0x90;
    } else if (inRange(b, 0xF1, 0xF3)) {
      need = 3;
    } else if (b == 0xF4) {
      need = 3, hi = 0x8F;  // nothing above U+10FFFF
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int got = 0;
    while (got < need && j < n) {
      const auto c = static_cast<unsigned char>(in[j]);
      const bool ok = got == 0 ? inRange(c, lo, hi) : inRange(c, 0x80, 0xBF);
      if (!ok) break;
      ++got;
      ++j;
    }
    if (got == need) {
      out.append(in.substr(i, j - i));
    } else {
      out += kReplacement;
    }
    i = j;
  }
  return out;
}

void appendCodePoint(std::string& out, std::uint32_t cp) {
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
// surrogate becomes U+FFFD.
std::string unescape(std::string_view s) {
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
    char c = s[i++];
    if (c != '\\') {
      flushPending();
      out.push_back(c);
      continue;
    }
    if (i >= s.size()) break;  // a lone trailing backslash stands for nothing
    c = s[i++];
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
      continue;
    }
    flushPending();
    switch (c) {
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 'f': out.push_back('\f'); break;
      default: out.push_back(c); break;
    }
  }
  flushPending();
  return out;
}

// Splits decoded text into logical lines: blank and comment lines dropped,
// continuations joined (the joining backslash removed, the leading blanks of
// the continuation line dropped). Escapes are still in place.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  bool next(std::string& line) {
    // A line holding only a joining backslash adds nothing: read on.
    do {
      if (!readLogical(line)) return false;
    } while (line.empty());
    return true;
  }

 private:
  bool readLogical(std::string& line) {
    line.clear();
    while (true) {
      // Start of a natural line that begins a logical line.
      while (pos_ < text_.size() && (isBlank(text_[pos_]) || isLineEnd(text_[pos_]))) ++pos_;
      if (pos_ >= text_.size()) return false;
      if (text_[pos_] == '#' || text_[pos_] == '!') {
        skipToLineEnd();
        continue;
      }
      break;
    }
    while (true) {
      const std::size_t start = pos_;
      skipToLineEnd();
      std::string_view part = text_.substr(start, pos_ - start);
      consumeLineEnd();
      std::size_t backslashes = 0;
      while (backslashes < part.size() && part[part.size() - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) {
        line.append(part);
        return true;
      }
      line.append(part.substr(0, part.size() - 1));
      // The continuation: its leading blanks go; an empty continuation line
      // (or the end of the text) ends the logical line.
      while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
      if (pos_ >= text_.size()) return true;
      if (isLineEnd(text_[pos_])) {
        consumeLineEnd();
        return true;
      }
    }
  }

  void skipToLineEnd() {
    while (pos_ < text_.size() && !isLineEnd(text_[pos_])) ++pos_;
  }
  void consumeLineEnd() {
    if (pos_ < text_.size() && text_[pos_] == '\r') {
      ++pos_;
      if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    } else if (pos_ < text_.size() && text_[pos_] == '\n') {
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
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

// Closes a descriptor when it goes out of scope.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  // Closes now and reports whether that worked (EINTR still closes on Linux).
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 || errno == EINTR;
  }

 private:
  int fd_;
};

std::string ioMessage(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

}  // namespace

PropertiesReader::Entries PropertiesReader::parse(std::string_view bytes) {
  const std::string text = decodeUtf8(bytes);
  Entries entries;
  std::unordered_map<std::string, std::size_t> positions;
  LineReader reader(text);
  std::string line;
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

// Bytes as they are (no text-mode translation on Windows), never inherited
// by a child.
#ifdef _WIN32
constexpr int kOpenFlags = O_RDONLY | O_BINARY | O_NOINHERIT;
#else
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC;
#endif

PropertiesReader::Entries PropertiesReader::readFile(const std::string& path) {
  std::string bytes;
  {
    int fd;
    do {
      fd = ::open(path.c_str(), kOpenFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw IoError(ioMessage("Cannot open", path, errno));
    FdGuard guard(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw IoError(ioMessage("Cannot read", path, errno));
    if (S_ISDIR(st.st_mode)) throw IoError(ioMessage("Cannot read", path, EISDIR));
    char buf[16384];
    while (true) {
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r < 0) {
        if (errno == EINTR) continue;
        throw IoError(ioMessage("Cannot read", path, errno));
      }
      if (r == 0) break;
      bytes.append(buf, static_cast<std::size_t>(r));
    }
    // A failed close drops what was read, like any other read failure.
    if (!guard.close()) throw IoError(ioMessage("Cannot close", path, errno));
  }
  // Parsed after the file is closed: a malformed escape leaves nothing open.
  return parse(bytes);
}

}  // namespace quendor::support::properties

#include "support/properties/BoundedFileReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/error/Errors.h"

namespace quendor::support::properties {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, const std::string& why) {
  throw IoError(what + " " + path + ": " + why);
}

std::string sizeBound(std::size_t maxBytes) { return "larger than " + std::to_string(maxBytes) + " bytes"; }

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

void requireRegular(const struct stat& st, const std::string& path, std::size_t maxBytes) {
  if (S_ISDIR(st.st_mode)) fail("Cannot read", path, std::strerror(EISDIR));
  if (!S_ISREG(st.st_mode)) fail("Cannot read", path, "not a regular file");
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
    fail("Cannot read", path, sizeBound(maxBytes));
  }
}

// Looked at before it is opened, so that no device or FIFO is ever opened;
// opened without blocking and looked at again, in case the path was replaced
// in between.
std::string readFile(const std::string& path, std::size_t maxBytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) fail("Cannot open", path, std::strerror(errno));
  requireRegular(st, path, maxBytes);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fail("Cannot open", path, std::strerror(errno));
  FdGuard guard(fd);
  if (::fstat(fd, &st) != 0) fail("Cannot read", path, std::strerror(errno));
  requireRegular(st, path, maxBytes);
  // The size may change while reading: the bound holds for what is read.
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  while (true) {
    if (got == bytes.size()) {
      if (got > maxBytes) fail("Cannot read", path, sizeBound(maxBytes));
      bytes.resize(std::min(bytes.size() * 2, maxBytes + 1));
    }
    const ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      fail("Cannot read", path, std::strerror(errno));
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  bytes.resize(got);
  // A failed close drops what was read, like any other read failure.
  if (!guard.close()) fail("Cannot close", path, std::strerror(errno));
  return bytes;
}

}  // namespace

std::string BoundedFileReader::read(const std::string& path, std::size_t maxBytes) { return readFile(path, maxBytes); }

}  // namespace quendor::support::properties

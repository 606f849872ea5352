#include "support/properties/BoundedFileReader.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "support/error/Errors.h"

namespace quendor::support::properties {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, const std::string& why) {
  throw IoError(what + " " + path + ": " + why);
}

std::string sizeBound(std::size_t maxBytes) { return "larger than " + std::to_string(maxBytes) + " bytes"; }

std::string errorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string result;
  for (DWORD i = 0; i < n; ++i) {
    // The system's texts are ASCII in every language this matters for; the
    // rest is dropped rather than mis-encoded.
    if (text[i] >= 0x20 && text[i] < 0x7f) result.push_back(static_cast<char>(text[i]));
  }
  if (text != nullptr) ::LocalFree(text);
  while (!result.empty() && result.back() == ' ') result.pop_back();
  return result + " (error " + std::to_string(error) + ")";
}

// Paths are UTF-8 inside the agent; the wide API takes them whatever the
// system's code page.
std::wstring widePath(const std::string& path) {
  if (path.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                                      nullptr, 0);
  if (n <= 0) fail("Cannot open", path, "the path is not valid UTF-8");
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
  return wide;
}

class HandleGuard {
 public:
  explicit HandleGuard(HANDLE h) : h_(h) {}
  ~HandleGuard() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  HANDLE get() const { return h_; }
  bool close() {
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(h) != 0;
  }

 private:
  HANDLE h_;
};

// Looked at before it is opened (a directory is refused by its attributes),
// opened without inheritance and shared for reading and writing (an editor
// may hold it), and looked at again through the handle: only a disk file is
// read, never a pipe, a console or a device such as NUL.
std::string readFile(const std::string& path, std::size_t maxBytes) {
  const std::wstring wide = widePath(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    // Devices (NUL, CON) and pipes have no attributes to read.
    if (error != ERROR_INVALID_FUNCTION && error != ERROR_INVALID_PARAMETER) fail("Cannot open", path, errorText(error));
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    fail("Cannot read", path, "Is a directory");
  }
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  HandleGuard file(::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 &security, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) fail("Cannot open", path, errorText(::GetLastError()));
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) fail("Cannot read", path, "not a regular file");
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) fail("Cannot read", path, errorText(::GetLastError()));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) fail("Cannot read", path, "Is a directory");
  const unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > maxBytes) fail("Cannot read", path, sizeBound(maxBytes));
  // The size may change while reading: the bound holds for what is read.
  std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t got = 0;
  while (true) {
    if (got == bytes.size()) {
      if (got > maxBytes) fail("Cannot read", path, sizeBound(maxBytes));
      bytes.resize(std::min(bytes.size() * 2, maxBytes + 1));
    }
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - got, 1u << 30));
    DWORD read = 0;
    if (!::ReadFile(file.get(), bytes.data() + got, want, &read, nullptr)) {
      fail("Cannot read", path, errorText(::GetLastError()));
    }
    if (read == 0) break;
    got += read;
  }
  bytes.resize(got);
  if (!file.close()) fail("Cannot close", path, errorText(::GetLastError()));
  return bytes;
}

}  // namespace

std::string BoundedFileReader::read(const std::string& path, std::size_t maxBytes) { return readFile(path, maxBytes); }

}  // namespace quendor::support::properties

#include "support/process/ProcessSetup.h"

#include <windows.h>

#include "support/process/windows/WinApi.h"

namespace quendor::support::process {

namespace {

// ASCII letter case only: environment names are compared so by Windows.
bool startsWithIgnoringCase(const std::wstring& text, const std::wstring& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

// The entries of the process's environment block. Entries that begin with
// "=" are the per-drive current directories that cmd.exe keeps, not
// variables.
std::vector<std::wstring> entries() {
  std::vector<std::wstring> result;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return result;
  for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) {
    if (*p != L'=') result.emplace_back(p);
  }
  ::FreeEnvironmentStringsW(block);
  return result;
}

}  // namespace

// Handles and sockets have no per-process limit below what memory allows;
// the listener's own bound (4096 connections) then decides.
std::size_t ProcessSetup::raiseOpenFileLimit() { return 1u << 16; }

std::vector<std::string> ProcessSetup::environment() {
  std::vector<std::string> result;
  for (const auto& entry : entries()) result.push_back(win::narrow(entry));
  return result;
}

int ProcessSetup::removeEnvironmentVariables(const std::string& prefix) {
  const std::wstring wanted = win::widen(prefix);
  int removed = 0;
  for (const auto& entry : entries()) {
    const std::wstring name = entry.substr(0, entry.find(L'='));
    if (!startsWithIgnoringCase(name, wanted)) continue;
    // Children are created with the process's own block (the launcher
    // passes none of its own), which this changes; the C runtime's copy is
    // not read after start-up.
    if (::SetEnvironmentVariableW(name.c_str(), nullptr)) ++removed;
  }
  return removed;
}

}  // namespace quendor::support::process

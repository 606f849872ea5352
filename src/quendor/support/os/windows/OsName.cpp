#include "support/os/OsName.h"

#include <windows.h>

#include <fmt/format.h>

namespace quendor::support::os {

std::optional<std::string> systemName() {
  // RtlGetVersion reports the real version; GetVersionEx answers what the
  // program's manifest claims to support.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return std::nullopt;
  auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
  if (rtlGetVersion == nullptr) return std::nullopt;
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (rtlGetVersion(&info) != 0) return std::nullopt;
  return fmt::format("Windows {}{}.{} build {}", info.wProductType == VER_NT_WORKSTATION ? "" : "Server ",
                     info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
}

}  // namespace quendor::support::os

#pragma once

#include <optional>
#include <string>

namespace quendor::support::os {

// The name of the running operating system as the platform reports it:
// uname's system name on Linux ("Linux"), on Windows "Windows" followed by
// the edition and version the kernel reports ("Windows 10.0 build 19045",
// "Windows Server 10.0 build 20348"). Absent when the platform reports none.
std::optional<std::string> systemName();

}  // namespace quendor::support::os

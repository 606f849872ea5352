#include "support/os/OsName.h"

#include <sys/utsname.h>

namespace quendor::support::os {

std::optional<std::string> systemName() {
  struct utsname u {};
  if (uname(&u) != 0 || u.sysname[0] == '\0') return std::nullopt;
  return std::string(u.sysname);
}

}  // namespace quendor::support::os

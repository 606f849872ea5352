#pragma once

#include <string_view>

namespace quendor::web {

// Which paths of the listener need credentials: exactly "/api/system/status",
// and "/api/services" with every path below "/api/services/". Any
// authenticated user may use them; no path needs a role.
class ManagementAccessPolicy final {
 public:
  // path: the decoded path as the router sees it.
  static bool isProtected(std::string_view path);
};

}  // namespace quendor::web

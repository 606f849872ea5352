#include "web/ManagementAccessPolicy.h"

namespace quendor::web {

bool ManagementAccessPolicy::isProtected(std::string_view path) {
  return path == "/api/system/status" || path == "/api/services" || path.starts_with("/api/services/");
}

}  // namespace quendor::web

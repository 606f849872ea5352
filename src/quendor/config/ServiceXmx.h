#pragma once

#include <string>

namespace quendor::config {

// Maximum heap size of one web service.
struct ServiceXmx {
  std::string xmx;
};

}  // namespace quendor::config

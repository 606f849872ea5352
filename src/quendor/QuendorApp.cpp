#include "QuendorApp.h"

#include "support/log/Log.h"

namespace quendor {

int QuendorApp::main(int, char**) {
  auto logger = support::log::getLogger("quendor.QuendorApp");
  QLOG_INFO(logger, "quendor {}", QUENDOR_VERSION);
  return 0;
}

}  // namespace quendor

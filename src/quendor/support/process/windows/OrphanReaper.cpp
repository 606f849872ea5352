#include "support/process/OrphanReaper.h"

namespace quendor::support::process {

// The Job Object of each child holds its descendants, also those whose
// parent has exited, and the child's stop ends the whole job: no process is
// ever orphaned to the agent.
bool OrphanReaper::start() { return false; }

int OrphanReaper::endOrphans(std::chrono::milliseconds) { return 0; }

}  // namespace quendor::support::process

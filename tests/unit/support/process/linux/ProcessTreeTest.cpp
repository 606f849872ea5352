#include "support/process/linux/ProcessTree.h"

#include <gtest/gtest.h>

namespace quendor::support::process {
namespace {

using Entry = ProcessTree::Entry;

// The agent is 100. Its child 200 (group 200) has a child 201; 300 is an
// orphan of that tree adopted by the agent, still in group 200. 500 and 501
// belong to someone else: 500 took a pid that was listed earlier (as a root)
// and 501 sits in a group of the same number as the child's.
const std::vector<Entry> kSnapshot = {
    {1, 0, 1, false},     {100, 1, 100, false}, {200, 100, 200, false}, {201, 200, 200, false},
    {300, 100, 200, false}, {202, 200, 200, true}, {500, 1, 500, false}, {501, 1, 200, false},
};

TEST(ProcessTreeTest, ListsOnlyTheOwnersDescendantsOfTheRootsAndGroup) {
  const struct {
    const char* name;
    std::vector<pid_t> roots;
    pid_t group;
    std::set<pid_t> exclude;
    std::vector<pid_t> expected;
  } cases[] = {
      {"child, its tree and its group", {200}, 200, {}, {200, 201, 300}},
      {"a root reused by a stranger", {500}, 0, {}, {}},
      {"the group reaches no stranger", {}, 200, {}, {200, 201, 300}},
      {"excluded subtree", {200}, 0, {200}, {}},
      {"zombies are not listed", {202}, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProcessTree::treeOf(kSnapshot, c.roots, c.group, c.exclude, 100), c.expected);
  }
}

}  // namespace
}  // namespace quendor::support::process

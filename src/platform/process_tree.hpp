#pragma once
// Forcibly ends a process together with every process it started, directly or not, and every
// member of the process group it leads.
#include <sys/types.h>
#include <vector>

#include "platform/process_list.hpp"

namespace ombrevia::platform {

// The root, the members of the group it leads and all their descendants, found in a snapshot.
// Never this process nor its own group.
std::vector<pid_t> process_tree(pid_t root, const std::vector<ProcessEntry>& snapshot);

// Freezes the tree first so that nothing in it can start a process that would escape, then
// kills it and waits, bounded, until none of it runs. Failures are ignored.
void kill_process_tree(pid_t root);

} // namespace ombrevia::platform

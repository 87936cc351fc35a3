/*
 * Builds the set of processes to end from a process-list snapshot; kill_process_tree repeats
 * snapshot and SIGSTOP until a pass finds nobody new, then sends SIGKILL to every process it
 * stopped and waits for them.
 */
#include "platform/process_tree.hpp"

#include <algorithm>
#include <csignal>
#include <unistd.h>

namespace ombrevia::platform {

std::vector<pid_t> process_tree(pid_t root, const std::vector<ProcessEntry>& snapshot) {
    const pid_t self = ::getpid();
    const pid_t own_group = ::getpgrp();
    std::vector<pid_t> tree;
    auto add = [&](pid_t pid) {
        // Ids of 1 and below, this process and ids already listed are skipped, so no pid appears
        // twice in the result.
        if (pid > 1 && pid != self && std::find(tree.begin(), tree.end(), pid) == tree.end())
            tree.push_back(pid);
    };
    add(root);
    // When root is this process's own group id, that group's members are not collected, so this
    // process's group is never swept in.
    if (root != own_group)
        for (const auto& p : snapshot)
            if (p.group == root)
                add(p.pid);
    // Breadth first over parent links until nothing new turns up.
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& p : snapshot)
            if (p.parent == tree[i])
                add(p.pid);
    return tree;
}

void kill_process_tree(pid_t root) {
    if (root <= 1 || root == ::getpid())
        return;
    std::vector<pid_t> frozen;
    // A stopped process cannot fork, so once a snapshot adds nobody the tree is complete.
    for (int round = 0; round < 100; ++round) {
        bool added = false;
        // Each pass takes a fresh snapshot, so children forked before their parent was stopped
        // turn up in a later pass.
        for (pid_t pid : process_tree(root, list_processes())) {
            if (std::find(frozen.begin(), frozen.end(), pid) != frozen.end())
                continue;
            ::kill(pid, SIGSTOP);
            frozen.push_back(pid);
            added = true;
        }
        if (!added)
            break;
    }
    if (frozen.empty())
        frozen.push_back(root);
    for (pid_t pid : frozen)
        ::kill(pid, SIGKILL);
    wait_until_ended(frozen, std::chrono::seconds(5));
}

} // namespace ombrevia::platform

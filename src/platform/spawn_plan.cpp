/*
 * Prepares, before any fork, the argv and environment texts and the optional output pipes of a
 * spawn; c_strings then gives exec-style pointer arrays into those texts, and started_child moves
 * the pipes' read ends into the child's handle.
 */
#include "platform/spawn_plan.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

#include "platform/os_error.hpp"

extern char** environ;

namespace ombrevia::platform {

namespace {

// An inherited entry is dropped when the request sets the same name, and an entry without "=" is
// compared whole. With PATH=/bin inherited and a request pair {PATH, /opt}, the result holds only
// PATH=/opt, placed after all inherited entries.
std::vector<std::string> merged_environment(const SpawnRequest& request) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        const auto eq = entry.find('=');
        const auto name = entry.substr(0, eq);
        bool replaced = false;
        for (const auto& [key, value] : request.env)
            replaced = replaced || name == key;
        if (!replaced)
            env.emplace_back(entry);
    }
    for (const auto& [key, value] : request.env)
        env.push_back(key + "=" + value);
    return env;
}

Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
    int fds[2];
    // Close-on-exec keeps these descriptors from passing to a program through exec.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Err{os_error_text(errno)};
    return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

} // namespace

Result<SpawnPlan> plan_spawn(const SpawnRequest& request) {
    SpawnPlan plan;
    plan.argv.push_back(request.program);
    plan.argv.insert(plan.argv.end(), request.args.begin(), request.args.end());
    plan.env = merged_environment(request);
    if (request.pipe_output) {
        auto out = make_pipe();
        if (!out)
            return Err{out.error()};
        auto err = make_pipe();
        if (!err)
            return Err{err.error()};
        plan.pipes = OutputPipes{std::move(out->first), std::move(out->second),
                                 std::move(err->first), std::move(err->second)};
    }
    return plan;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> out;
    // One more slot for the null pointer that ends the array; texts is taken by non-const
    // reference because data() must give char*.
    out.reserve(texts.size() + 1);
    for (auto& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

ChildProcess started_child(pid_t pid, SpawnPlan& plan) {
    if (!plan.pipes)
        return ChildProcess(pid);
    return ChildProcess(pid, std::move(plan.pipes->out_read), std::move(plan.pipes->err_read));
}

} // namespace ombrevia::platform

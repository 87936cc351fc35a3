/*
 * Starts a child through posix_spawnp, or through spawn_forked when it must end with this program,
 * from what plan_spawn builds; both give the child /dev/null as input, an empty signal mask and
 * default signal actions. run_captured drains both output pipes before it waits, and find_program
 * searches PATH as spawn does for a bare name.
 */
#include "platform/process_spawn.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/forked_spawn.hpp"
#include "platform/os_error.hpp"
#include "platform/spawn_plan.hpp"

namespace ombrevia::platform {

namespace {

// Owns the spawn attribute objects for the length of one spawn.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    // Init and destroy are paired here, so every return from spawn_posix frees both objects.
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

Result<ChildProcess> spawn_posix(const SpawnRequest& request, SpawnPlan plan) {
    SpawnSetup setup;
    // File actions run in the order added: input from /dev/null, the pipe ends onto 1 and 2, then
    // everything from 3 up closed, which also drops the original pipe descriptors in the child.
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (plan.pipes) {
        posix_spawn_file_actions_adddup2(&setup.actions, plan.pipes->out_write.get(), 1);
        posix_spawn_file_actions_adddup2(&setup.actions, plan.pipes->err_write.get(), 2);
    }
    // Nothing of ours but the three standard streams reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    std::string dir;
    if (request.working_dir) {
        dir = request.working_dir->string();
        posix_spawn_file_actions_addchdir_np(&setup.actions, dir.c_str());
    }
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (request.own_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 makes the child's own pid its process group.
        posix_spawnattr_setpgroup(&setup.attr, 0);
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    // Every signal, even one ignored here, returns to its default action in the child.
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setflags(&setup.attr, flags);

    auto argv = c_strings(plan.argv);
    auto envp = c_strings(plan.env);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, request.program.c_str(), &setup.actions, &setup.attr,
                                  argv.data(), envp.data());
    // posix_spawnp returns its error number instead of setting errno.
    if (rc != 0)
        return Err{os_error_text(rc)};
    return started_child(pid, plan);
}

} // namespace

Result<ChildProcess> spawn_process(const SpawnRequest& request) {
    auto plan = plan_spawn(request);
    if (!plan)
        return Err{plan.error()};
    // The C library's spawn cannot ask for the death signal.
    if (request.end_with_parent)
        return spawn_forked(request, std::move(*plan));
    return spawn_posix(request, std::move(*plan));
}

void drain_pipes(int out, int err, const std::function<void(std::string_view)>& on_out,
                 const std::function<void(std::string_view)>& on_err) {
    // Poll ignores a negative descriptor, which is how a finished pipe drops out; the loop ends
    // when both pipes have finished.
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    const std::function<void(std::string_view)>* sinks[2] = {&on_out, &on_err};
    int open = 2;
    char buffer[8192];
    while (open > 0) {
        // A poll error other than a signal ends the draining with the pipes possibly unread.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are read as well, so the read sees end of file or an error and
            // retires the pipe.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (*sinks[i])(std::string_view(buffer, static_cast<std::size_t>(n)));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

Result<CapturedRun> run_captured(SpawnRequest request) {
    request.pipe_output = true;
    auto child = spawn_process(request);
    if (!child)
        return Err{child.error()};
    CapturedRun run;
    UniqueFd out = child->take_stdout(), err = child->take_stderr();
    // Both pipes are drained before the wait, so a child blocked on a full pipe cannot stall it.
    drain_pipes(
        out.get(), err.get(), [&](std::string_view chunk) { run.out.append(chunk); },
        [&](std::string_view chunk) { run.err.append(chunk); });
    run.wait_status = child->wait();
    return run;
}

std::optional<std::filesystem::path> find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        if (::access(name.c_str(), X_OK) == 0)
            return std::filesystem::path(name);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    // With PATH unset, /bin and then /usr/bin are searched.
    std::string_view dirs = path ? path : "/bin:/usr/bin";
    while (true) {
        const auto colon = dirs.find(':');
        std::filesystem::path dir(std::string(dirs.substr(0, colon)));
        // An empty entry means the current folder: PATH ":/usr/bin" tries ./name first.
        auto candidate = (dir.empty() ? std::filesystem::path(".") : dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos)
            return std::nullopt;
        dirs.remove_prefix(colon + 1);
    }
}

} // namespace ombrevia::platform

#include "platform/forked_spawn.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os_error.hpp"

namespace ombrevia::platform {

namespace {

constexpr std::size_t kKernelSigsetBytes = (NSIG - 1) / 8;

// Everything the child needs, ready before the fork: between fork and exec it may only make
// async-signal-safe calls, so nothing there allocates.
struct ChildSetup {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* dir = nullptr;
    int out = -1, err = -1;
    int report = -1;
    bool own_group = false;
    bool end_with_parent = false;
    pid_t parent = 0;
    unsigned fd_limit = 0;
};

[[noreturn]] void fail(const ChildSetup& s, int error) {
    while (::write(s.report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// Marked rather than closed, so the report pipe stays open until the exec closes it.
void mark_close_on_exec(unsigned fd_limit) {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    for (unsigned fd = 3; fd < fd_limit; ++fd)
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void run_child(const ChildSetup& s) {
    if (s.end_with_parent) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            fail(s, errno);
        // The parent may have ended before the signal was asked for; nobody reads the report.
        if (::getppid() != s.parent)
            ::_exit(127);
    }
    if (s.own_group && ::setpgid(0, 0) != 0)
        fail(s, errno);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0)
        fail(s, errno);
    if (null != 0) {
        if (::dup2(null, 0) < 0)
            fail(s, errno);
        ::close(null);
    }
    if (s.out >= 0 && (::dup2(s.out, 1) < 0 || ::dup2(s.err, 2) < 0))
        fail(s, errno);
    if (s.dir && ::chdir(s.dir) != 0)
        fail(s, errno);
    // Through the system call: the C library refuses the two signals it keeps for itself, and
    // an ignored one would stay ignored in the program. SIG_DFL is zero, so an all-zero action
    // is the default in every layout the kernel uses.
    const unsigned long by_default[4] = {};
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            ::syscall(SYS_rt_sigaction, sig, by_default, nullptr, kKernelSigsetBytes);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    mark_close_on_exec(s.fd_limit);
    ::execve(s.path, s.argv, s.envp);
    fail(s, errno);
}

unsigned descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 65536;
    return static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

} // namespace

Result<ChildProcess> spawn_forked(const SpawnRequest& request, SpawnPlan plan) {
    // A bare name is looked up on PATH as the C library's spawn would.
    std::string path = request.program;
    if (path.find('/') == std::string::npos) {
        const auto found = find_program(path);
        if (!found)
            return Err{os_error_text(ENOENT)};
        path = found->string();
    }
    const std::string dir = request.working_dir ? request.working_dir->string() : std::string();
    auto argv = c_strings(plan.argv);
    auto envp = c_strings(plan.env);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return Err{os_error_text(errno)};
    UniqueFd report_read(report[0]), report_write(report[1]);

    ChildSetup setup;
    setup.path = path.c_str();
    setup.argv = argv.data();
    setup.envp = envp.data();
    setup.dir = request.working_dir ? dir.c_str() : nullptr;
    if (plan.pipes) {
        setup.out = plan.pipes->out_write.get();
        setup.err = plan.pipes->err_write.get();
    }
    setup.report = report_write.get();
    setup.own_group = request.own_process_group;
    setup.end_with_parent = request.end_with_parent;
    setup.parent = ::getpid();
    setup.fd_limit = descriptor_limit();

    const pid_t pid = ::fork();
    if (pid < 0)
        return Err{os_error_text(errno)};
    if (pid == 0)
        run_child(setup);

    report_write.reset();
    if (plan.pipes) {
        plan.pipes->out_write.reset();
        plan.pipes->err_write.reset();
    }
    // Nothing to read means the exec went through and closed the pipe.
    int error = 0;
    ssize_t n;
    do {
        n = ::read(report_read.get(), &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof error)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return Err{os_error_text(error)};
    }
    return started_child(pid, plan);
}

} // namespace ombrevia::platform

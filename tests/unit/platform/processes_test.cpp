/*
 * Exercises launching and tracking processes: arguments that reach a program untouched, failures
 * reported with the system text, stat lines parsed despite odd names, a whole process tree killed
 * even where members left its group, this process kept out of any tree, and the rule that tells a
 * managed Python process apart.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "platform/managed_python_cleanup.hpp"
#include "platform/process_list.hpp"
#include "platform/process_spawn.hpp"
#include "platform/process_tree.hpp"

using namespace ombrevia;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Collects each whitespace-separated number in the text, stopping at the first token that is not a
// number.
std::vector<pid_t> pids_in(const std::string& text) {
    std::vector<pid_t> pids;
    std::istringstream in(text);
    long pid;
    while (in >> pid)
        pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

TEST(ProcessSpawn, ArgumentsReachTheProgramVerbatimWithItsEnvironmentAndFolder) {
    const fs::path dir = fs::temp_directory_path();
    platform::SpawnRequest request;
    request.program = "python3";
    // The arguments hold shell syntax, quotes, an empty string and non-ASCII text; they come back
    // unchanged only if no shell reads them, which the touch never running also shows.
    request.args = {"-c",
                    "import json,os,sys; print(json.dumps([sys.argv[1:], os.getcwd(), "
                    "os.environ.get('OMB_X'), os.environ.get('PATH') is not None, "
                    "os.getpgrp() == os.getpid(), sys.stdin.read()]))",
                    "; touch /tmp/omb-never",
                    "$(id)",
                    "`id`",
                    "a \"b\" c",
                    "it's",
                    "",
                    "日本"};
    request.working_dir = dir;
    request.env = {{"OMB_X", "set"}};
    request.own_process_group = true;
    auto run = platform::run_captured(request);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->wait_status, 0) << run->err;
    const auto got = nlohmann::json::parse(run->out);
    // The first two arguments are the -c flag and the script, so the program's own argument list
    // is the rest, from index 2 on.
    EXPECT_EQ(got[0], nlohmann::json(
                          std::vector<std::string>(request.args.begin() + 2, request.args.end())));
    // The child reports its folder resolved, so the expected path goes through canonical too,
    // which matters where the temp folder is a link.
    EXPECT_EQ(got[1], fs::canonical(dir).string());
    EXPECT_EQ(got[2], "set");
    EXPECT_EQ(got[3], true);
    EXPECT_EQ(got[4], true);
    EXPECT_EQ(got[5], "");
    EXPECT_FALSE(fs::exists("/tmp/omb-never"));
}

TEST(ProcessSpawn, FailuresCarryTheSystemText) {
    platform::SpawnRequest missing;
    missing.program = "/nonexistent/python.exe";
    auto child = platform::spawn_process(missing);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), "No such file or directory (os error 2)");

    platform::SpawnRequest bad_dir;
    bad_dir.program = "true";
    bad_dir.working_dir = "/nonexistent/ComfyUI";
    child = platform::spawn_process(bad_dir);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
}

TEST(ProcessList, StatLinesWithOddNames) {
    // The name runs from the first parenthesis to the last one, so parentheses inside it stay;
    // state, parent and group follow the last.
    auto e = platform::parse_proc_stat("4242 (py (thon) x) S 17 4242 4242 0 -1 4194560");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->pid, 4242);
    EXPECT_EQ(e->name, "py (thon) x");
    EXPECT_EQ(e->state, 'S');
    EXPECT_EQ(e->parent, 17);
    EXPECT_EQ(e->group, 4242);
    EXPECT_FALSE(platform::parse_proc_stat(""));
    EXPECT_FALSE(platform::parse_proc_stat("12 (x"));
}

// A shell in its own group with a child, a grandchild, and a great-grandchild that left the
// group with setsid: all four are ended, and before the call returns.
TEST(ProcessTree, EveryDescendantEndsEvenOutsideTheGroup) {
    platform::SpawnRequest request;
    request.program = "sh";
    request.args = {"-c", "sleep 300 & echo $!; sh -c 'sleep 301 & echo $!; "
                          "setsid sleep 302 & echo $!; wait' & echo $!; wait"};
    request.pipe_output = true;
    request.own_process_group = true;
    auto child = platform::spawn_process(request);
    ASSERT_TRUE(child) << child.error();
    auto out = child->take_stdout();
    // Read the four pids: they are printed before anything waits.
    std::string text;
    char buf[256];
    // Reads until four pids are in, since the shells print them in the background before anything
    // waits; a read of zero would mean the pipe closed early.
    while (pids_in(text).size() < 4) {
        const ssize_t n = ::read(out.get(), buf, sizeof buf);
        ASSERT_GT(n, 0);
        text.append(buf, static_cast<std::size_t>(n));
    }
    auto pids = pids_in(text);
    pids.push_back(child->pid());
    for (pid_t p : pids)
        ASSERT_TRUE(platform::process_running(p)) << p;

    // Checked with no wait after the call, so the call itself must see every process end before it
    // returns.
    platform::kill_process_tree(child->pid());
    for (pid_t p : pids)
        EXPECT_FALSE(platform::process_running(p)) << p;
    child->wait();
}

TEST(ProcessTree, NeverThisProcessNorItsGroup) {
    const auto snapshot = platform::list_processes();
    // A tree rooted at this process's own group must leave this process out, and one rooted at its
    // pid must be empty.
    const auto tree = platform::process_tree(::getpgrp(), snapshot);
    for (pid_t p : tree)
        EXPECT_NE(p, ::getpid());
    EXPECT_TRUE(platform::process_tree(::getpid(), snapshot).empty());
}

TEST(ManagedPython, NameAndPathRule) {
    struct Case {
        const char* name;
        const char* exe;
        const char* started_as;
        bool managed;
    };
    // As the cases show it, the name must start with lower-case python, and the exe or started-as
    // path must hold managed_comfyui compared upper-cased, so MANAGED_ComfyUI and the dotless i
    // match while a hyphen does not.
    const Case cases[] = {
        {"python.exe", "/usr/bin/python3.11",
         "/home/u/.local/share/com.tarvel.ombrevia/managed_comfyui/ComfyUI_windows_portable/"
         "python_embeded/python.exe",
         true},
        {"python3", "/data/MANAGED_ComfyUI/bin/python3", "python3", true},
        {"python3.11", "/usr/bin/python3.11", "/usr/bin/python3", false},
        {"pythonw", "/x/managed_comfyuı/p", "", true}, // dotless i upper-cases to I
        {"node", "/x/managed_comfyui/node", "/x/managed_comfyui/node", false},
        {"Python", "/x/managed_comfyui/python", "", false},
        {"python", "/x/managed-comfyui/python", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::is_managed_python(c.name, c.exe, c.started_as), c.managed)
            << c.name << " " << c.exe;
}

} // namespace

#pragma once
// git's tree id of a folder as git itself gives it, for the tests of the program's own: every
// file below the folder added to a new repository's index (kept outside the folder, ignore
// rules overridden), then `git write-tree`. Neither the user's nor the system's git
// configuration is read.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/process_spawn.hpp"
#include "support/archive_writer.hpp"
#include "support/setup_fixtures.hpp"

namespace ombrevia::test {

// Empty, with a test failure, when git cannot give it.
inline std::string git_write_tree(const std::filesystem::path& folder) {
    ScratchFolder git;
    const std::string repository = (git.path / "repository").string();
    std::string id;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"init", "-q"}, {"add", "--all", "--force"}, {"write-tree"}}) {
        platform::SpawnRequest request;
        request.program = "git";
        request.args = {"--git-dir=" + repository, "--work-tree=" + folder.string()};
        request.args.insert(request.args.end(), args.begin(), args.end());
        request.env = {{"HOME", git.path.string()},
                       {"GIT_CONFIG_NOSYSTEM", "1"},
                       {"GIT_CONFIG_GLOBAL", "/dev/null"}};
        const auto run = platform::run_captured(request);
        EXPECT_TRUE(run && run->wait_status == 0)
            << "git " << args[0] << ": " << (run ? run->err : run.error());
        if (!run || run->wait_status != 0)
            return {};
        id = run->out;
    }
    while (!id.empty() && id.back() == '\n')
        id.pop_back();
    return id;
}

// The tree id of an archive's top folder worked out from the entries a test wrote, not from
// what the program unpacked: they are made as files, folders and links of their own, then
// handed to git.
inline std::string fixture_tree(const std::vector<ArchiveEntry>& entries, const std::string& top) {
    ScratchFolder made;
    std::map<std::string, std::string> contents; // for hard links, which unpack as files
    for (const auto& e : entries)
        if (e.kind == ArchiveEntry::file)
            contents[e.name] = e.content;
    const std::string prefix = top + "/";
    for (const auto& e : entries) {
        if (!e.name.starts_with(prefix))
            continue;
        const std::filesystem::path path = made.path / e.name;
        switch (e.kind) {
        case ArchiveEntry::folder:
            std::filesystem::create_directories(path);
            break;
        case ArchiveEntry::symlink:
            std::filesystem::create_directories(path.parent_path());
            std::filesystem::create_symlink(e.content, path);
            break;
        case ArchiveEntry::file:
        case ArchiveEntry::hardlink:
            write_file(path, e.kind == ArchiveEntry::file ? e.content : contents[e.content],
                       e.executable);
            break;
        default:
            ADD_FAILURE() << "no tree holds " << e.name;
        }
    }
    std::filesystem::create_directories(made.path / top);
    return git_write_tree(made.path / top);
}

} // namespace ombrevia::test

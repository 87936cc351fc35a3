/*
 * Tests git_tree_id, which computes from a folder on disk the tree id git would give it, and
 * check_git_tree, which compares that id with a pinned one. Each case builds a tree in a scratch
 * folder and compares the result with test::git_write_tree on the same folder, so git itself is
 * the reference. Failures come back as text: an entry that is neither file, link nor folder, or a
 * missing top folder.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

#include "files/git_tree_id.hpp"
#include "support/git_tree.hpp"
#include "support/setup_fixtures.hpp"

using namespace ombrevia;

namespace fs = std::filesystem;

namespace {

// Makes the parent folders first, then a symbolic link holding target as given; the target need
// not exist.
void link(const fs::path& at, const std::string& target) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
}

} // namespace

// Each tree is made on disk and given to git as well: the two ids must be one.
TEST(GitTreeId, IsTheIdGitWriteTreeGives) {
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> trees{
        {"a file", [](const fs::path& t) { test::write_file(t / "README.md", "hello\n"); }},
        {"an empty file", [](const fs::path& t) { test::write_file(t / "empty.py", ""); }},
        {"an executable",
         [](const fs::path& t) {
             // Same content, and only the execute flag differs, so the two entries differ only in
             // mode.
             test::write_file(t / "run.sh", "#!/bin/sh\n", true);
             test::write_file(t / "data.txt", "#!/bin/sh\n");
         }},
        // git looks at the owner's execute bit alone.
        {"execute bits of the group or others only",
         [](const fs::path& t) {
             for (const auto& [name, mode] : {std::pair{"group.sh", 0654},
                                              {"others.sh", 0645},
                                              {"owner.sh", 0744},
                                              {"read.txt", 0444}}) {
                 test::write_file(t / name, name);
                 // 0654 and 0645 set execute for group or others only and must count as plain
                 // files; 0744 counts as executable.
                 ASSERT_EQ(::chmod((t / name).c_str(), static_cast<mode_t>(mode)), 0) << name;
             }
         }},
        {"a link",
         [](const fs::path& t) {
             test::write_file(t / "nodes" / "a.py", "print(1)\n");
             link(t / "nodes" / "alias.py", "a.py");
             // A link pointing out of the tree is recorded by its text, not followed.
             link(t / "up", "../outside/anything");
         }},
        {"nested folders",
         [](const fs::path& t) {
             test::write_file(t / "a" / "b" / "c" / "d.txt", "deep");
             test::write_file(t / "a" / "top.txt", "top");
         }},
        // By plain bytes the folder "a" comes first; git compares it as "a/", after "a-b"
        // and "a.b" and before "a0".
        {"names that sort otherwise with the \"/\"",
         [](const fs::path& t) {
             test::write_file(t / "a" / "x", "in a folder");
             test::write_file(t / "a-b", "dash");
             test::write_file(t / "a.b", "dot");
             test::write_file(t / "a0", "zero");
             test::write_file(t / "ab" / "y", "another folder");
         }},
        {"empty folders are left out",
         [](const fs::path& t) {
             test::write_file(t / "kept" / "file", "x");
             // Folders with no file anywhere below them add nothing, as git does not record them.
             fs::create_directories(t / "empty");
             fs::create_directories(t / "kept" / "only" / "empty" / "folders");
         }},
        {"nothing but an empty folder", [](const fs::path& t) { fs::create_directories(t / "e"); }},
        {"a name that is not ASCII",
         [](const fs::path& t) { test::write_file(t / "\xc3\xa9t\xc3\xa9.txt", "accent"); }},
    };
    for (const auto& [what, make] : trees) {
        test::ScratchFolder dir;
        const fs::path top = dir.path / "top";
        fs::create_directories(top);
        make(top);
        const auto id = git_tree_id(top);
        ASSERT_TRUE(id.ok()) << what << ": " << id.error();
        // Must equal what git produces on the same folder.
        EXPECT_EQ(*id, test::git_write_tree(top)) << what;
        // 40 characters, the length of a SHA-1 id in hex.
        EXPECT_EQ(id->size(), 40u) << what;
    }
}

// git's empty tree, which any git names so.
TEST(GitTreeId, AnEmptyTopFolderIsTheEmptyTree) {
    test::ScratchFolder dir;
    const auto id = git_tree_id(dir.path);
    ASSERT_TRUE(id.ok()) << id.error();
    EXPECT_EQ(*id, "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
}

TEST(GitTreeId, CheckNamesTheSourceAndBothIdsAndRefusesWhatNoTreeHolds) {
    test::ScratchFolder dir;
    const fs::path top = dir.path / "top";
    test::write_file(top / "main.py", "print()\n");
    const std::string id = test::git_write_tree(top);
    EXPECT_TRUE(check_git_tree("ComfyUI", top, id).ok());
    // Forty zeros match no real tree, so the check must fail and name both ids.
    const std::string pinned(40, '0');
    const auto refused = check_git_tree("ComfyUI", top, pinned);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              "ComfyUI is not the pinned version: its tree is " + id + ", expected " + pinned);

    // A named pipe is neither file, link nor folder; the error names it by its path below the top.
    ASSERT_EQ(::mkfifo((top / "nodes-pipe").c_str(), 0600), 0);
    const auto odd = git_tree_id(top);
    ASSERT_FALSE(odd.ok());
    EXPECT_EQ(odd.error(), "Not a file, link or folder: nodes-pipe");
    // check_git_tree passes the id error on inside its own message instead of reporting a
    // mismatch.
    const auto unchecked = check_git_tree("ComfyUI", top, id);
    ASSERT_FALSE(unchecked.ok());
    EXPECT_EQ(
        unchecked.error(),
        "The content of ComfyUI could not be checked: Not a file, link or folder: nodes-pipe");
    const auto missing = git_tree_id(dir.path / "missing");
    ASSERT_FALSE(missing.ok());
    // A missing top folder gives the system's message with its error number.
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

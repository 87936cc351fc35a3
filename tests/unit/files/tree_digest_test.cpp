/*
 * Checks tree_digest, which reduces a folder tree to a 64-character digest of its files and links,
 * and check_tree_digest, which compares that digest with an optional pinned value. The sample tree
 * holds names whose byte order differs from path order, a non-ASCII name, a relative link and an
 * empty folder. The digest must ignore folders, permissions and the top folder's name. It must
 * change with any change to a file's or link's content, kind, target or path. Any other kind of
 * entry, such as a FIFO, is refused with its path.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "files/tree_digest.hpp"
#include "support/setup_fixtures.hpp"

using namespace ombrevia;

namespace fs = std::filesystem;

namespace {

// Its digest worked out by hand, with Python's hashlib: entries sorted by path bytes ("a.b"
// before "a/x", the non-ASCII name last), the empty folder not counted.
constexpr const char* kDigest = "08ecea0b6bc6df863f8e4228782755bc9fc34ac557a326d0a2c29ae26000e1bb";

// The link holds the relative text "a.py" and is counted as a link, and the empty folder adds no
// entry.
fs::path sample_tree(const fs::path& top) {
    test::write_file(top / "README.md", "hello\n");
    test::write_file(top / "nodes" / "a.py", "print(1)\n");
    test::write_file(top / "a.b", "dot");
    test::write_file(top / "a" / "x", "x");
    test::write_file(top / "\xc3\xa9.txt", "accent");
    fs::create_symlink("a.py", top / "nodes" / "link.py");
    fs::create_directories(top / "empty");
    return top;
}

} // namespace

TEST(TreeDigest, MatchesTheDigestWorkedOutByHand) {
    test::ScratchFolder dir;
    const fs::path top = sample_tree(dir.path / "pack-1234");
    const auto digest = tree_digest(top);
    ASSERT_TRUE(digest.ok()) << digest.error();
    EXPECT_EQ(*digest, kDigest);

    // Folders and permission bits are not part of it; the top folder's own name neither.
    fs::permissions(top / "nodes" / "a.py", fs::perms::owner_all, fs::perm_options::replace);
    // The new folder holds only an empty folder, so it adds no entry.
    fs::create_directories(top / "more" / "empty");
    fs::rename(top, dir.path / "other-name");
    EXPECT_EQ(*tree_digest(dir.path / "other-name"), kDigest);
}

// Each change is made on a fresh sample tree, so only that one change sets it apart from kDigest.
TEST(TreeDigest, EveryChangeOfAFileOrLinkChangesIt) {
    const std::vector<std::pair<const char*, void (*)(const fs::path&)>> changes{
        {"one changed byte", [](const fs::path& t) { test::write_file(t / "a" / "x", "y"); }},
        {"one extra file", [](const fs::path& t) { test::write_file(t / "empty" / "new", ""); }},
        {"one missing file", [](const fs::path& t) { fs::remove(t / "a.b"); }},
        {"a retargeted link",
         [](const fs::path& t) {
             fs::remove(t / "nodes" / "link.py");
             fs::create_symlink("../README.md", t / "nodes" / "link.py");
         }},
        {"a link made a file",
         [](const fs::path& t) {
             // The new file holds the same text as the old link's target, so only the kind of
             // entry differs, and the digest must still change.
             fs::remove(t / "nodes" / "link.py");
             test::write_file(t / "nodes" / "link.py", "a.py");
         }},
        {"a file renamed", [](const fs::path& t) { fs::rename(t / "a.b", t / "a.c"); }},
    };
    for (const auto& [what, change] : changes) {
        test::ScratchFolder dir;
        const fs::path top = sample_tree(dir.path / "top");
        change(top);
        const auto digest = tree_digest(top);
        ASSERT_TRUE(digest.ok()) << what;
        EXPECT_NE(*digest, kDigest) << what;
        EXPECT_EQ(digest->size(), 64u) << what;
    }
}

// With no pinned value, the check passes whatever the content is.
TEST(TreeDigest, CheckNamesTheSourceAndBothDigests) {
    test::ScratchFolder dir;
    const fs::path top = sample_tree(dir.path / "top");
    EXPECT_TRUE(check_tree_digest("Pack", top, std::nullopt).ok());
    EXPECT_TRUE(check_tree_digest("Pack", top, std::string(kDigest)).ok());
    const std::string wanted(64, 'a');
    const auto refused = check_tree_digest("Pack", top, wanted);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              std::string("Pack is not the pinned version: its content digest is ") + kDigest +
                  ", expected " + wanted);

    // Nothing else belongs in a source tree.
    ASSERT_EQ(::mkfifo((top / "nodes" / "pipe").c_str(), 0600), 0);
    // The FIFO is neither a file, a link nor a folder. The check fails and names it by its path
    // relative to the top.
    const auto odd = check_tree_digest("Pack", top, std::string(kDigest));
    ASSERT_FALSE(odd.ok());
    EXPECT_EQ(odd.error(),
              "The content of Pack could not be checked: Not a file, link or folder: nodes/pipe");
    // A missing top folder fails with the system's error text instead of giving the digest of an
    // empty tree.
    const auto missing = tree_digest(dir.path / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

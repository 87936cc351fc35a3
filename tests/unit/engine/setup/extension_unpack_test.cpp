/*
 * Tests move_folder by moving a tree holding a file and a relative symlink, once within the
 * scratch folder and, when /dev/shm is on another file system, across to it, where a plain rename
 * cannot work; moving a missing folder must fail.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "engine/setup/extension_unpack.hpp"
#include "support/setup_fixtures.hpp"

using namespace ombrevia;

namespace fs = std::filesystem;

namespace {

// Returns 0 when stat fails, so two unreadable paths compare equal and the cross-device target is
// then left out.
dev_t device_of(const fs::path& p) {
    struct stat info {};
    return ::stat(p.c_str(), &info) == 0 ? info.st_dev : 0;
}

} // namespace

TEST(ExtensionUnpack, MovesFoldersWithinAndAcrossFileSystems) {
    test::ScratchFolder here;
    std::vector<fs::path> targets{here.path / "moved"};
    const fs::path shm = "/dev/shm";
    std::string tmpl = (shm / "omb-move-XXXXXX").string();
    const bool other_fs = fs::exists(shm) && ::mkdtemp(tmpl.data()) != nullptr;
    if (other_fs && device_of(tmpl) != device_of(here.path))
        targets.push_back(fs::path(tmpl) / "moved");
    for (const auto& target : targets) {
        const fs::path from = here.path / "pack-main";
        test::write_file(from / "nodes" / "a.py", "print(1)\n");
        fs::create_symlink("nodes/a.py", from / "link.py");
        ASSERT_TRUE(move_folder(from, target).ok()) << target;
        EXPECT_FALSE(fs::exists(from));
        EXPECT_EQ(test::read_file(target / "nodes" / "a.py"), "print(1)\n");
        EXPECT_EQ(fs::read_symlink(target / "link.py"), "nodes/a.py");
    }
    if (other_fs)
        fs::remove_all(tmpl);
    EXPECT_FALSE(move_folder(here.path / "missing", here.path / "x").ok());
}

/*
 * Checks a PartialFile from creation to commit. Bytes go to a hidden file beside the target, and
 * that file takes the target's name only on commit. If the object is dropped before commit, the
 * file is removed. The test also checks that two files for one target get separate paths, that the
 * committed mode follows the umask, and that a missing parent folder fails with the system's error
 * text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "files/partial_file.hpp"
#include "support/temp_folder.hpp"

using namespace ombrevia;
namespace fs = std::filesystem;

TEST(PartialFile, AppearsAtTheTargetOnlyWhenCommitted) {
    test::TempFolder folder;
    const fs::path target = folder / "model.safetensors";
    fs::path partial_path;
    {
        auto dropped = PartialFile::create_beside(target);
        ASSERT_TRUE(dropped.ok()) << dropped.error();
        ASSERT_TRUE(dropped->append("never finished").ok());
        partial_path = dropped->path();
        EXPECT_EQ(partial_path.parent_path(), folder.path());
        // The partial name is a dot, the target's name, a dot, a tag and ".part".
        EXPECT_TRUE(partial_path.filename().string().starts_with(".model.safetensors."));
        EXPECT_EQ(partial_path.extension(), ".part");
        EXPECT_TRUE(fs::exists(partial_path));
    }
    EXPECT_FALSE(fs::exists(partial_path)) << "dropped unfinished: removed";
    EXPECT_FALSE(fs::exists(target));

    auto file = PartialFile::create_beside(target);
    ASSERT_TRUE(file.ok());
    auto second = PartialFile::create_beside(target);
    ASSERT_TRUE(second.ok());
    EXPECT_NE(file->path(), second->path()) << "two at once never share a file";
    ASSERT_TRUE(file->append("abc").ok());
    ASSERT_TRUE(file->append(std::string(100'000, 'x')).ok());
    EXPECT_EQ(*file->size(), 100'003u);
    ASSERT_TRUE(file->commit().ok());
    EXPECT_EQ(test::read_file(target), "abc" + std::string(100'000, 'x'));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The umask can only be read by setting it, so 022 is set and the old mask is restored on the
    // next line. With a mask of 022 the expected mode is 0666 & ~022 = 0644.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

    auto missing = PartialFile::create_beside(folder / "no such folder" / "m.ckpt");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

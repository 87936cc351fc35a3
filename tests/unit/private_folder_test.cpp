/*
 * Checks that PrivateFolder::make creates a fresh, owner-only folder inside a given parent. It
 * also checks that the folder, with everything in it, is removed when its owner goes away.
 */
#include <gtest/gtest.h>

#include "engine/private_folder.hpp"
#include "support/setup_fixtures.hpp"

using namespace ombrevia;
namespace fs = std::filesystem;

TEST(PrivateFolder, IsNewPrivateAndGoneWithWhatItHolds) {
    test::ScratchFolder dir;
    fs::path first_path;
    {
        auto first = PrivateFolder::make(dir.path);
        auto second = PrivateFolder::make(dir.path);
        ASSERT_TRUE(first.ok() && second.ok());
        first_path = first->path();
        EXPECT_NE(first->path(), second->path());
        EXPECT_EQ(first->path().parent_path(), dir.path);
        EXPECT_TRUE(first->path().filename().string().starts_with("ombrevia-"));
        // Only the owner may read, write or enter the folder; group and other bits are all clear.
        EXPECT_EQ(fs::status(first->path()).permissions() & fs::perms::all, fs::perms::owner_all);
        test::write_file(first->path() / "a" / "b.zip", "x");

        // A moved folder is removed once, by its new owner.
        PrivateFolder moved(std::move(*first));
        EXPECT_EQ(moved.path(), first_path);
    }
    EXPECT_TRUE(fs::is_empty(dir.path));

    // A parent that does not exist is reported with the operating system's error text.
    const auto missing = PrivateFolder::make(dir.path / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

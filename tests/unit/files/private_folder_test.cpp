#include <gtest/gtest.h>

#include <unistd.h>

#include "files/partial_sweep.hpp"
#include "files/private_folder.hpp"
#include "support/held_in_child.hpp"
#include "support/scoped_env.hpp"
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
        EXPECT_EQ(fs::status(first->path()).permissions() & fs::perms::all, fs::perms::owner_all);
        test::write_file(first->path() / "a" / "b.zip", "x");

        // A moved folder is removed once, by its new owner.
        PrivateFolder moved(std::move(*first));
        EXPECT_EQ(moved.path(), first_path);
    }
    EXPECT_TRUE(fs::is_empty(dir.path));

    const auto missing = PrivateFolder::make(dir.path / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

namespace {

// Makes a private folder through the real code, puts a file in it and waits, holding it, until
// it is killed: an install that a SIGKILL cuts short.
class FolderHolder : public test::HeldInChild {
  public:
    explicit FolderHolder(const fs::path& parent)
        : HeldInChild([&parent](const Hold& hold) {
              auto folder = PrivateFolder::make(parent);
              if (!folder)
                  return;
              test::write_file(folder->path() / "extension.zip", "zip");
              hold(folder->path());
          }) {}
};

fs::path private_like(const fs::path& parent, const std::string& name, fs::perms perms) {
    const fs::path path = parent / name;
    fs::create_directories(path);
    fs::permissions(path, perms, fs::perm_options::replace);
    return path;
}

} // namespace

// The start-up sweep of the temporary folder removes the private folders of runs that were
// killed, with what they hold, and nothing else: not the folders of runs that live (this
// process, another one), nor anything that merely looks like one of ours.
TEST(PrivateFolder, KilledRunsFoldersAreSweptAtTheNextStart) {
    test::ScratchFolder dir;
    const fs::path temp = dir.path / "tmp";
    const fs::path data = dir.path / "data";
    const fs::path outside = dir.path / "outside.txt";
    fs::create_directories(temp);
    fs::create_directories(data);
    test::write_file(outside, "keep");

    FolderHolder killed(temp);
    FolderHolder alive(temp);
    ASSERT_FALSE(killed.path().empty());
    ASSERT_FALSE(alive.path().empty());
    fs::create_symlink(outside, killed.path() / "link-out");
    fs::create_directories(killed.path() / "pip" / "build");
    killed.kill();
    auto ours = PrivateFolder::make(temp);
    ASSERT_TRUE(ours.ok());

    const auto owner_only = fs::perms::owner_all;
    const std::vector<fs::path> look_alike = {
        private_like(temp, "ombrevia-open12", owner_only | fs::perms::group_read),
        private_like(temp, "ombrevia-short", owner_only),
        private_like(temp, "ombrevia-toolong", owner_only),
        private_like(temp, "ombrevia-e2e-abcdefgh", owner_only),
        private_like(temp, "omb-test-abcdef", owner_only),
        private_like(dir.path, "ombrevia-target", owner_only),
    };
    test::write_file(temp / "ombrevia-file12", "file");
    fs::create_directory_symlink(dir.path / "ombrevia-target", temp / "ombrevia-link12");
    const fs::path foreign = private_like(temp, "ombrevia-othr12", owner_only);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }

    test::ScopedEnv tmpdir("TMPDIR", temp.string());
    sweep_app_data(data);

    EXPECT_FALSE(fs::exists(fs::symlink_status(killed.path()))) << "a killed run's folder";
    EXPECT_EQ(test::read_file(outside), "keep");
    EXPECT_TRUE(fs::exists(alive.path() / "extension.zip")) << "another live run's folder";
    EXPECT_TRUE(fs::is_directory(ours->path())) << "this run's own folder";
    for (const auto& path : look_alike)
        EXPECT_TRUE(fs::is_directory(path)) << path;
    EXPECT_EQ(test::read_file(temp / "ombrevia-file12"), "file");
    EXPECT_TRUE(fs::is_symlink(temp / "ombrevia-link12"));
    if (root) {
        EXPECT_TRUE(fs::is_directory(foreign)) << "a folder of another user";
    }
}

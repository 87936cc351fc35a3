/*
 * Tests the Linux engine setup: naming the source archive from its address, choosing the torch
 * index, the interpreter wrapper script, and unpack_engine_source, which unpacks a release into
 * ComfyUI under the portable folder. Unpack gives each case a fresh managed folder holding the
 * archive. The cases check which files end up in place and that every failure leaves the managed
 * folder empty, archive included. The last test forks an unpacking that blocks on a FIFO, finds
 * its locked staging folder and kills it, then checks that sweep_app_data removes that folder and
 * keeps a live one.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "engine/setup/managed_engine_linux.hpp"
#include "engine/setup/python_environment_linux.hpp"
#include "files/partial_sweep.hpp"
#include "files/private_folder.hpp"
#include "support/archive_writer.hpp"
#include "support/fixture_digest.hpp"
#include "support/git_tree.hpp"
#include "support/setup_fixtures.hpp"
#include "support/time_factor.hpp"

using namespace ombrevia;
using namespace std::chrono_literals;
using test::ArchiveEntry;
using test::ArchiveFormat;

namespace fs = std::filesystem;

// The asset name is the address's last path segment with any query or fragment dropped. An empty
// segment, ".", "..", a colon, or a name found only in the query is refused, and the address is
// quoted in the error.
TEST(EngineSourceAsset, TheAddressesLastPartMustBeAFileName) {
    const std::vector<std::pair<std::string, std::string>> good{
        {"https://github.com/comfyanonymous/ComfyUI/archive/refs/tags/v0.3.64.tar.gz",
         "v0.3.64.tar.gz"},
        {"http://127.0.0.1:5/a/engine.zip?token=1#part", "engine.zip"},
        {"engine.tar.gz", "engine.tar.gz"}};
    for (const auto& [address, asset] : good) {
        const auto name = engine_source_asset(address);
        ASSERT_TRUE(name.ok()) << address;
        EXPECT_EQ(*name, asset);
    }
    for (const char* address :
         {"https://example.org/releases/", "https://example.org/..", "https://example.org/.",
          "https://example.org/a:b", "", "https://example.org/?file=x.tar.gz"}) {
        const auto name = engine_source_asset(address);
        ASSERT_FALSE(name.ok()) << address;
        EXPECT_EQ(name.error(),
                  "The engine source address does not end in a file name: " + std::string(address));
    }
}

// An nvidia line in any letter case picks the CUDA index, even after another adapter; empty output
// falls back to the CPU index.
TEST(TorchIndex, CudaForAnNvidiaAdapterOnly) {
    SetupAddresses addresses;
    addresses.torch_cpu_index = "cpu-index";
    addresses.torch_cuda_index = "cuda-index";
    EXPECT_EQ(torch_index_for(choose_gpu("NVIDIA GeForce RTX 4090\n"), addresses), "cuda-index");
    EXPECT_EQ(torch_index_for(choose_gpu("Intel Arc\nnvidia t4\n"), addresses), "cuda-index");
    EXPECT_EQ(torch_index_for(choose_gpu("AMD Radeon RX 7900\n"), addresses), "cpu-index");
    EXPECT_EQ(torch_index_for(choose_gpu(""), addresses), "cpu-index");
}

// The wrapper finds bin/python3 relative to its own location through $0, so it works wherever the
// environment folder lies, and it passes all arguments on.
TEST(InterpreterWrapper, RunsTheEnvironmentsOwnPython) {
    EXPECT_EQ(interpreter_wrapper_text(),
              "#!/bin/sh\nexec \"$(dirname -- \"$0\")/bin/python3\" \"$@\"\n");
}

namespace {

// For archives refused before their tree is looked at.
constexpr std::string_view kAnyTree = "0000000000000000000000000000000000000000";

// Members are initialised in declaration order, so dir exists before managed, portable and archive
// are derived from it.
struct Unpack {
    test::ScratchFolder dir;
    fs::path managed = dir.path / "managed";
    fs::path portable = managed / "ComfyUI_windows_portable";
    fs::path archive = managed / "engine.tar.gz";
    Unpack() { fs::create_directories(managed); }

    // Whatever the result, only the archive and the portable folder stay in the managed folder.
    std::vector<std::string> managed_entries() const {
        // Sorted, so the comparison does not depend on directory order.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(managed))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace

// The expected tree is computed once and used for both formats, so tar.gz and zip must unpack to
// the same tree; the release's top folder name is replaced by ComfyUI.
TEST(UnpackEngineSource, TheOneTopFolderBecomesComfyUI) {
    const std::vector<ArchiveEntry> release{
        {ArchiveEntry::folder, "ComfyUI-0.3.64/", ""},
        {ArchiveEntry::file, "ComfyUI-0.3.64/main.py", "print()\n"},
        {ArchiveEntry::file, "ComfyUI-0.3.64/comfy/model.py", "x = 1\n"}};
    const std::string tree = test::fixture_tree(release, "ComfyUI-0.3.64");
    for (const auto format : {ArchiveFormat::tar_gz, ArchiveFormat::zip}) {
        Unpack u;
        test::write_archive(u.archive, release, format);
        ASSERT_TRUE(unpack_engine_source(u.archive, u.managed, u.portable, tree).ok());
        EXPECT_EQ(test::read_file(u.portable / "ComfyUI" / "main.py"), "print()\n");
        EXPECT_EQ(test::read_file(u.portable / "ComfyUI" / "comfy" / "model.py"), "x = 1\n");
        EXPECT_EQ(u.managed_entries(),
                  (std::vector<std::string>{"ComfyUI_windows_portable", "engine.tar.gz"}));
    }
}

// What a broken earlier copy left (models, say) stays; the release's files replace theirs.
TEST(UnpackEngineSource, AnExistingFolderWithoutMainPyIsFilledIn) {
    // The earlier folder has no main.py, and the checks show mine.safetensors surviving while
    // model.py is overwritten.
    Unpack u;
    test::write_file(u.portable / "ComfyUI" / "models" / "checkpoints" / "mine.safetensors", "w");
    test::write_file(u.portable / "ComfyUI" / "comfy" / "model.py", "old\n");
    const std::vector<ArchiveEntry> release{{ArchiveEntry::file, "top/main.py", "print()\n"},
                                            {ArchiveEntry::file, "top/comfy/model.py", "new\n"},
                                            {ArchiveEntry::folder, "top/models/checkpoints/", ""}};
    test::write_archive(u.archive, release, ArchiveFormat::tar_gz);
    ASSERT_TRUE(
        unpack_engine_source(u.archive, u.managed, u.portable, test::fixture_tree(release, "top"))
            .ok());
    const fs::path engine = u.portable / "ComfyUI";
    EXPECT_EQ(test::read_file(engine / "main.py"), "print()\n");
    EXPECT_EQ(test::read_file(engine / "comfy" / "model.py"), "new\n");
    EXPECT_EQ(test::read_file(engine / "models" / "checkpoints" / "mine.safetensors"), "w");
}

// Refused before any check, and the archive with it: the next setup fetches it anew.
TEST(UnpackEngineSource, RefusesArchivesWithoutOneEngineFolder) {
    // Each case breaks the rule of one top folder holding a regular main.py, and all of them
    // expect the same message, prefixed by "Extraction failed".
    const std::vector<std::pair<const char*, std::vector<ArchiveEntry>>> cases{
        {"two top folders",
         {{ArchiveEntry::file, "a/main.py", ""}, {ArchiveEntry::file, "b/main.py", ""}}},
        {"no main.py", {{ArchiveEntry::file, "a/server.py", ""}}},
        {"main.py at the top", {{ArchiveEntry::file, "main.py", ""}}},
        {"main.py is a folder", {{ArchiveEntry::folder, "a/main.py/", ""}}},
        {"empty", {}},
    };
    for (const auto& [what, entries] : cases) {
        Unpack u;
        test::write_archive(u.archive, entries, ArchiveFormat::tar_gz);
        const auto unpacked = unpack_engine_source(u.archive, u.managed, u.portable, kAnyTree);
        ASSERT_FALSE(unpacked.ok()) << what;
        EXPECT_EQ(unpacked.error(), "Extraction failed: The engine source archive must hold one "
                                    "folder with the engine's main.py")
            << what;
        // is_empty also shows that the archive itself was deleted.
        EXPECT_TRUE(fs::is_empty(u.managed)) << what;
    }
}

// With a digest the release is checked before anything of it is put in place; one that does
// not match is not kept at all, its archive neither.
TEST(UnpackEngineSource, AReleaseThatIsNotThePinnedOneLeavesNothing) {
    const std::vector<ArchiveEntry> release{
        {ArchiveEntry::folder, "ComfyUI-a125cd8/", ""},
        {ArchiveEntry::file, "ComfyUI-a125cd8/main.py", "print()\n"},
        {ArchiveEntry::file, "ComfyUI-a125cd8/comfy/model.py", "x = 1\n"},
        {ArchiveEntry::symlink, "ComfyUI-a125cd8/comfy/alias.py", "model.py"}};
    // pinned is the digest of the unchanged release, symlink included; the first block shows that
    // a match succeeds and keeps the link as a link.
    const std::string pinned = test::fixture_digest(release, "ComfyUI-a125cd8");
    const std::string tree = test::fixture_tree(release, "ComfyUI-a125cd8");
    {
        Unpack u;
        test::write_archive(u.archive, release, ArchiveFormat::tar_gz);
        ASSERT_TRUE(unpack_engine_source(u.archive, u.managed, u.portable, tree, pinned).ok());
        EXPECT_EQ(fs::read_symlink(u.portable / "ComfyUI" / "comfy" / "alias.py"), "model.py");
    }
    // Its tree given as it is, so that the digest is what refuses it.
    auto changed = release;
    // Index 2 is comfy/model.py. Changing its content changes the digest, while the tree is
    // recomputed from changed, so only the pinned-digest check can refuse it.
    changed[2].content = "x = 2\n";
    Unpack u;
    test::write_archive(u.archive, changed, ArchiveFormat::tar_gz);
    const auto refused = unpack_engine_source(
        u.archive, u.managed, u.portable, test::fixture_tree(changed, "ComfyUI-a125cd8"), pinned);
    ASSERT_FALSE(refused.ok());
    // The message names both digests and the archive's file name.
    EXPECT_EQ(refused.error(), "ComfyUI is not the pinned version: its content digest is " +
                                   test::fixture_digest(changed, "ComfyUI-a125cd8") +
                                   ", expected " + pinned + ". Its archive " +
                                   u.archive.filename().string() +
                                   " was removed, so the next setup downloads it anew.");
    EXPECT_TRUE(fs::is_empty(u.managed));
}

// Neither the staging folder nor the archive stays.
TEST(UnpackEngineSource, ADamagedArchiveFailsWithTheReadersTextAndLeavesNothing) {
    Unpack u;
    // The damaged archive is deleted along with the staging folder, so managed ends up empty.
    test::write_file(u.archive, "\x1f\x8b damaged beyond repair");
    const auto unpacked = unpack_engine_source(u.archive, u.managed, u.portable, kAnyTree);
    ASSERT_FALSE(unpacked.ok());
    EXPECT_FALSE(unpacked.error().empty());
    EXPECT_TRUE(fs::is_empty(u.managed));

    // An entry that would land outside is refused.
    test::write_archive(u.archive, {{ArchiveEntry::file, "a/../../escape.py", ""}},
                        ArchiveFormat::tar_gz);
    const auto refused = unpack_engine_source(u.archive, u.managed, u.portable, kAnyTree);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().starts_with("Extraction failed: Refused archive entry"))
        << refused.error();
    EXPECT_TRUE(fs::is_empty(u.managed));
    // Also checks that nothing reached the scratch root above managed.
    EXPECT_FALSE(fs::exists(u.dir.path / "escape.py"));
}

namespace {

// The staging folder of this user's that someone holds (its lock taken), if there is one.
std::optional<fs::path> held_staging_folder(const fs::path& managed) {
    // An error opening managed ends the loop quietly, with no folder found.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(managed, ec)) {
        if (!entry.path().filename().string().starts_with(kEngineStagingPrefix))
            continue;
        platform::UniqueFd fd(::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // A non-blocking lock failing with EWOULDBLOCK means another process holds it. When the
        // lock succeeds instead, it goes away as fd closes, so probing leaves the folder as it
        // was.
        if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            return entry.path();
    }
    return std::nullopt;
}

} // namespace

// An unpacking killed part-way (here while it waits for the archive's first byte) leaves its
// staging folder beside the engine; the next start's sweep removes it and leaves a live one.
TEST(UnpackEngineSource, AKilledUnpackingsStagingFolderIsSweptAtTheNextStart) {
    test::ScratchFolder dir;
    const fs::path data = dir.path / "data";
    const fs::path managed = data / "managed_comfyui";
    const fs::path archive = managed / "v0.3.64.tar.gz";
    fs::create_directories(managed);
    // With a FIFO as the archive, the child's open or first read blocks because no writer ever
    // appears, so the child stays mid-unpacking.
    ASSERT_EQ(::mkfifo(archive.c_str(), 0600), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        (void)unpack_engine_source(archive, managed, managed / "ComfyUI_windows_portable",
                                   kAnyTree);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    std::optional<fs::path> staging;
    // Polls every 10 ms until the child holds a staging folder, exits on its own, or the scaled 30
    // s runs out.
    const auto deadline = std::chrono::steady_clock::now() + test::scaled(30s);
    while (!(staging = held_staging_folder(managed)) && ::waitpid(child, nullptr, WNOHANG) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The kill comes before this check, so the child never outlives a failure; after SIGKILL its
    // lock is gone but its folder stays.
    ASSERT_TRUE(staging) << "the unpacking never took its staging folder";

    // live stays in scope during the sweep as a folder still in use; the count of 1 and the checks
    // below show that only the killed unpacking's folder was removed.
    auto live = PrivateFolder::make(managed, kEngineStagingPrefix);
    ASSERT_TRUE(live.ok()) << live.error();
    EXPECT_EQ(sweep_app_data(data, dir.path / "no temporary folder"), 1u);
    EXPECT_FALSE(fs::exists(*staging));
    EXPECT_TRUE(fs::is_directory(live->path()));
}

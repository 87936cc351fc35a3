/*
 * Tests how partial files, the hidden files a PartialFile writes before commit, are named,
 * recognised and removed. partial_name builds a name from a target and a tag of 16 lowercase hex
 * digits, and is_partial_name accepts only that exact shape. The sweeps remove partial files whose
 * writer is gone. They leave files whose writer still runs, as well as other files, folders and
 * links. This holds for sweep_partial_files, sweep_engine_root and sweep_app_data, and for
 * update_comfyui_path, which sweeps the root it is given. PartialFiles tracks this run's
 * uncommitted files so that remove_all can delete them and refuse new ones.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/state/engine_manager.hpp"
#include "engine/state/engine_root_sweep.hpp"
#include "files/partial_file.hpp"
#include "files/partial_files.hpp"
#include "files/partial_name.hpp"
#include "files/partial_sweep.hpp"
#include "support/case_name.hpp"
#include "support/partial_writer.hpp"
#include "support/temp_folder.hpp"

using namespace ombrevia;
namespace fs = std::filesystem;

namespace {

// The tag has the accepted shape of 16 lowercase hex digits, so the expected names can be written
// out by hand.
constexpr std::string_view kTag = "0123456789abcdef";

// An error opening the folder is caught in ec, which leaves the iterator at its end and gives an
// empty list rather than an exception.
std::vector<std::string> partials_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (is_partial_name(entry.path().filename().string()))
            names.push_back(entry.path().filename().string());
    return names;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Any byte other than a UTF-8 continuation byte (10xxxxxx) starts a character, so a cut just
// before such a byte falls between characters.
bool is_utf8_start(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

struct NameCase {
    std::string what;
    std::string target;
    std::size_t kept; // bytes of the target's name in the partial name
    bool utf8 = true;
    friend void PrintTo(const NameCase& c, std::ostream* out) { *out << c.what; }
};

class PartialNames : public ::testing::TestWithParam<NameCase> {};

} // namespace

// Short names are kept whole; long ones are cut so that the whole is 255 bytes at most, never in
// the middle of a character; every one is recognised.
TEST_P(PartialNames, FitInOneNameComponent) {
    const auto& c = GetParam();
    // The name is a dot, the kept part, a dot, 16 tag digits and ".part", which comes to kept + 23
    // bytes. So at most 232 bytes of the target fit in 255, and a 233-byte target loses one byte.
    const std::string name = partial_name(c.target, kTag);
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name, "." + c.target.substr(0, c.kept) + "." + std::string(kTag) + ".part");
    // This is checked only for UTF-8 targets that were cut. The last case is all continuation
    // bytes, so it has no character start and is cut at 232 anyway.
    if (c.utf8 && c.kept < c.target.size()) {
        EXPECT_TRUE(is_utf8_start(c.target[c.kept])) << "cut inside a character";
    }
    EXPECT_TRUE(is_partial_name(name));
}

// Each kept count is the 232-byte limit backed off to a character start. 116 two-byte characters
// fill 232 exactly, 77 three-byte ones reach 231 and 58 four-byte ones reach 232. After one
// leading single byte, 57 four-byte ones end at 1 + 228 = 229.
INSTANTIATE_TEST_SUITE_P(
    Targets, PartialNames,
    ::testing::Values(NameCase{"short", "model.safetensors", 17},
                      NameCase{"hidden target", ".hidden", 7},
                      NameCase{"232 bytes fit whole", std::string(232, 'a'), 232},
                      NameCase{"233 bytes lose one", std::string(233, 'a'), 232},
                      NameCase{"252 bytes", std::string(252, 'a'), 232},
                      NameCase{"255 bytes", std::string(255, 'a'), 232},
                      // 2-byte characters: 232 is a boundary; 3 and 4 bytes: it is not.
                      NameCase{"two byte characters", repeated("\xc3\xa9", 127), 232},
                      NameCase{"three byte characters", repeated("\xe6\xbc\xa2", 85), 231},
                      NameCase{"four byte characters", repeated("\xf0\x9f\x98\x80", 63), 232},
                      NameCase{"one shifted four byte", "a" + repeated("\xf0\x9f\x98\x80", 63),
                               229},
                      // No UTF-8 at all: cut where it must be.
                      NameCase{"continuation bytes only", std::string(255, '\x80'), 232, false}),
    [](const auto& info) { return test::case_name(info.index, info.param.what); });

TEST(PartialNames, OnlyThePartialFormIsRecognised) {
    const std::string tag(kTag);
    // Each case differs from the partial form in one way. The last one has the right shape, but it
    // comes to 1 + 233 + 1 + 16 + 5 = 256 bytes, one more than a name may take.
    const struct {
        std::string name;
        bool partial;
    } cases[] = {
        {".m." + tag + ".part", true},
        {"..m." + tag + ".part", true},
        {"m.safetensors", false},
        {".m.safetensors.part", false},
        {"m." + tag + ".part", false},        // not hidden
        {".m.0123456789ABCDEF.part", false},  // upper case
        {".m.0123456789abcde.part", false},   // 15 digits
        {".m.0123456789abcdefa.part", false}, // 17 digits
        {".m-" + tag + ".part", false},       // no dot before the tag
        {"." + tag + ".part", false},         // no name part
        {".m." + tag + ".parts", false},
        {".m." + tag + ".part" + std::string(240, 'x'), false},
        {"history.json.AbC123", false},
        {"." + std::string(233, 'a') + "." + tag + ".part", false}, // 256 bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_partial_name(c.name), c.partial) << c.name;
}

// The start-up sweep (the engine root named to this run) removes what a SIGKILLed writer left,
// and leaves every partial file whose writer lives: another process, another thread of ours.
TEST(PartialSweep, RemovesOnlyWhatDeadWritersLeft) {
    test::TempFolder temp;
    const fs::path root = temp / "root";
    const fs::path checkpoints = root / "ComfyUI" / "models" / "checkpoints";
    const fs::path motion = root / "ComfyUI" / "models" / "animatediff_models";
    fs::create_directories(checkpoints);
    fs::create_directories(motion);

    // The asserts below need every writer to have a partial path before anything is killed or
    // swept.
    test::PartialWriter killed(checkpoints / "killed.safetensors");
    test::PartialWriter killed_too(motion / "v3_sd15_mm.ckpt");
    test::PartialWriter alive(checkpoints / "alive.safetensors");
    ASSERT_FALSE(killed.path().empty());
    ASSERT_FALSE(killed_too.path().empty());
    ASSERT_FALSE(alive.path().empty());
    // Killing these writers leaves their partial files with no live writer, which is the only kind
    // the sweep may remove.
    killed.kill();
    killed_too.kill();

    // A thread of this process holds its own partial file until told to let go.
    std::mutex mutex;
    std::condition_variable changed;
    fs::path ours;
    bool let_go = false;
    // This writer is a thread of this same process. The sweep must keep its file even though the
    // process that made it is the sweeping one.
    std::thread writer([&] {
        auto file = PartialFile::create_beside(checkpoints / "ours.safetensors");
        ASSERT_TRUE(file.ok()) << file.error();
        ASSERT_TRUE(file->append("bytes").ok());
        std::unique_lock lock(mutex);
        ours = file->path();
        changed.notify_all();
        changed.wait(lock, [&] { return let_go; });
    });
    {
        // This waits until the thread has published its path, so the sweep below runs while the
        // thread still holds that file.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !ours.empty(); });
    }

    EngineManager state;
    // Naming the root runs the start-up sweep over it, and the checks that follow depend on that.
    update_comfyui_path(state, root.string());
    EXPECT_FALSE(fs::exists(killed.path()));
    EXPECT_FALSE(fs::exists(killed_too.path())) << "a folder beside the checkpoints";
    EXPECT_TRUE(fs::exists(alive.path())) << "another process's download";
    EXPECT_TRUE(fs::exists(ours)) << "another thread's download";

    // The alive writer is killed only now. When the same root is swept again, killed and
    // killed_too are already gone and ours still has its writer, so exactly 1 file is removed.
    alive.kill();
    EXPECT_EQ(sweep_engine_root(root), 1u);
    EXPECT_FALSE(fs::exists(alive.path()));
    EXPECT_TRUE(fs::exists(ours));
    {
        std::lock_guard lock(mutex);
        let_go = true;
    }
    // Once let_go is set, the thread's PartialFile goes out of scope uncommitted. Its own drop
    // removes the file, so no partial is left.
    changed.notify_all();
    writer.join();
    EXPECT_TRUE(partials_in(checkpoints).empty());
    EXPECT_TRUE(fs::is_empty(motion));
}

// Each place where partial files are written is swept, and nothing else there is touched.
TEST(PartialSweep, ThePlacesAndNothingButPartialFiles) {
    test::TempFolder temp;
    const fs::path root = temp / "root";
    const fs::path models = root / "ComfyUI" / "models";
    const fs::path data = temp / "data";
    const fs::path elsewhere = temp / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(models);
    fs::create_directory_symlink(elsewhere, models / "linked");

    const std::string tag(kTag);
    // These files are close to partial files but are not: one lacks the tag, and the others are
    // plain data files. Each must come through both sweeps with its content.
    const std::vector<fs::path> kept = {
        models / "model.safetensors",
        models / ".model.safetensors.part",
        data / "history.json",
        data / "history.json.AbC123",
    };
    for (const auto& file : kept)
        test::write_file(file, "keep");
    // A folder and a link with partial-form names must both survive, so the sweep cannot go by the
    // name alone.
    fs::create_directories(models / (".folder." + tag + ".part"));
    fs::create_symlink(models / "model.safetensors", models / (".link." + tag + ".part"));

    std::vector<fs::path> left;
    // Three targets lie under the engine root: checkpoints, loras, and elsewhere, which is reached
    // through the linked folder. Two lie under the data folder. That gives the counts 3 and 2
    // below.
    for (const fs::path& target :
         {models / "checkpoints" / "a.safetensors", models / "loras" / "b.safetensors",
          elsewhere / "c.safetensors", data / "history.json",
          data / "managed_comfyui" / "ComfyUI_windows_portable.7z"}) {
        fs::create_directories(target.parent_path());
        test::PartialWriter writer(target);
        ASSERT_FALSE(writer.path().empty()) << target;
        left.push_back(writer.path());
    }
    EXPECT_EQ(sweep_engine_root(root), 3u);
    // The second folder does not exist, so only the two partials under data are counted.
    EXPECT_EQ(sweep_app_data(data, temp / "no temporary folder"), 2u);
    for (const auto& file : left)
        EXPECT_FALSE(fs::exists(file)) << file;
    for (const auto& file : kept)
        EXPECT_EQ(test::read_file(file), "keep") << file;
    EXPECT_TRUE(fs::is_directory(models / (".folder." + tag + ".part")));
    EXPECT_TRUE(fs::is_symlink(models / (".link." + tag + ".part")));
    // A missing folder is not an error and removes nothing.
    EXPECT_EQ(sweep_partial_files(temp / "no such folder"), 0u);
}

// A download's sub-folder may be a path of several folders: what a killed run left at any
// depth below the model folders is swept, through linked folders too, and a loop of links ends
// the walk instead of holding it.
TEST(PartialSweep, NestedSubFoldersAtAnyDepth) {
    test::TempFolder temp;
    const fs::path root = temp / "root";
    const fs::path models = root / "ComfyUI" / "models";
    const fs::path elsewhere = temp / "elsewhere";
    fs::create_directories(models / "a" / "b");
    fs::create_directories(elsewhere / "deep");
    // linked leads out of the models tree, loop points from a/b back up to a, and back leads from
    // elsewhere to models. A walk that followed every link without limit would never end.
    fs::create_directory_symlink(elsewhere, models / "a" / "linked");
    fs::create_directory_symlink(models / "a", models / "a" / "b" / "loop");
    fs::create_directory_symlink(models, elsewhere / "back");

    std::vector<fs::path> left;
    for (const fs::path& target :
         {models / "a" / "b" / "m.safetensors", models / "a" / "m.safetensors",
          models / "x" / "y" / "z" / "w" / "m.ckpt", elsewhere / "deep" / "m.ckpt"}) {
        fs::create_directories(target.parent_path());
        test::PartialWriter writer(target);
        ASSERT_FALSE(writer.path().empty()) << target;
        left.push_back(writer.path());
    }
    // This writer is never killed, so its file is the one partial the sweep must keep among the
    // nested ones.
    test::PartialWriter alive(models / "a" / "b" / "alive.safetensors");
    ASSERT_FALSE(alive.path().empty());

    EngineManager state;
    update_comfyui_path(state, root.string());
    for (const auto& file : left)
        EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(alive.path())) << "a download that still runs";
    EXPECT_TRUE(fs::is_symlink(models / "a" / "b" / "loop"));
}

// Sweeps running all the while never take a file from a writer, whether it is being created,
// written or renamed into place.
TEST(PartialSweep, NeverRacesAWriter) {
    test::TempFolder temp;
    const fs::path folder = temp / "models";
    fs::create_directories(folder);
    constexpr int kWriters = 4;
    constexpr int kFiles = 150;
    // This counts the writers still running. The main thread sweeps for as long as it is above
    // zero, so the sweeps overlap creation, appends and renames.
    std::atomic<int> writing{kWriters};
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kFiles; ++i) {
                const fs::path target = folder / (std::to_string(w) + "-" + std::to_string(i));
                auto file = PartialFile::create_beside(target);
                // A failure at any of the three steps is counted. A sweep that took a file
                // mid-write or before its rename would show up here.
                if (!file || !file->append(target.filename().string()) || !file->commit())
                    ++failures;
            }
            --writing;
        });
    std::size_t sweeps = 0;
    // With 4 writers of 150 files each, 600 commits run against the sweeps.
    while (writing > 0) {
        sweep_partial_files(folder);
        ++sweeps;
    }
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(failures, 0);
    EXPECT_GT(sweeps, 0u);
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = std::to_string(w) + "-" + std::to_string(i);
            EXPECT_EQ(test::read_file(folder / name), name);
        }
    // Every partial file was committed, so none should be left once all writers are done.
    EXPECT_TRUE(partials_in(folder).empty());
}

// The end of the program removes the partial files still being written and refuses new ones;
// those that were committed or dropped are no longer its concern.
TEST(PartialFilesRegistry, RemoveAllTakesTheLiveOnesAndRefusesMore) {
    test::TempFolder temp;
    PartialFiles live;
    // Passing the registry ties each file to it, and remove_all acts only on those still
    // uncommitted.
    auto running = PartialFile::create_beside(temp / "running.ckpt", live);
    auto done = PartialFile::create_beside(temp / "done.ckpt", live);
    ASSERT_TRUE(running.ok() && done.ok());
    ASSERT_TRUE(running->append("half").ok());
    ASSERT_TRUE(done->append("whole").ok());
    ASSERT_TRUE(done->commit().ok());

    // running was never committed, so its partial file is deleted. done already has its target's
    // name and is left alone.
    live.remove_all();
    EXPECT_FALSE(fs::exists(running->path()));
    EXPECT_EQ(test::read_file(temp / "done.ckpt"), "whole");
    // remove_all does not stop the writer: appends go on, but the commit fails and no target
    // appears.
    EXPECT_TRUE(running->append("more").ok()) << "the writer goes on, to no name";
    EXPECT_FALSE(running->commit().ok());
    EXPECT_FALSE(fs::exists(temp / "running.ckpt"));

    // Once remove_all has run, the registry turns away every new file with this error.
    auto refused = PartialFile::create_beside(temp / "late.ckpt", live);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "The program is ending");
    EXPECT_TRUE(partials_in(temp.path()).empty());
    // first_sweep_of gives true for a root the first time only. A caller can use this to sweep
    // each root once.
    EXPECT_TRUE(live.first_sweep_of("/r"));
    EXPECT_FALSE(live.first_sweep_of("/r"));
}

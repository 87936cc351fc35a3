/*
 * Checks how engine output and input files are found, read and written under the root held in an
 * EngineManager. The OutputFiles fixture points the manager's path at a fresh temporary folder. It
 * writes output files with set ages, so time decides which matching file get_latest_output picks
 * as newest. The tests cover the prefix and extension filters, the choice of output folder, the
 * size bound, equal times, data URL writes and input folder writes, including names that must be
 * refused.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/client/answer_limits.hpp"
#include "engine/client/input_images.hpp"
#include "engine/client/output_files.hpp"
#include "engine/state/engine_manager.hpp"
#include "support/temp_folder.hpp"
#include "text/data_url.hpp"

using namespace ombrevia;
using ombrevia::test::TempFolder;

namespace {

namespace fs = std::filesystem;

class OutputFiles : public ::testing::Test {
  protected:
    // Every test starts with the manager's root at the temporary folder; the no_root managers skip
    // this to reach the unset-path error.
    void SetUp() override { state.comfyui_path->value = temp.path().string(); }

    // Files with explicit, distinct times: the listing order never decides by accident.
    void output(const fs::path& folder, const std::string& name, const std::string& bytes,
                int age_seconds) {
        test::write_file(folder / name, bytes);
        // Ages count back from the fixed now taken at construction, so they compare consistently
        // within one test.
        fs::last_write_time(folder / name, now - std::chrono::seconds(age_seconds));
    }

    TempFolder temp;
    fs::path nested = temp / "ComfyUI" / "output";
    fs::file_time_type now = fs::file_time_type::clock::now();
    EngineManager state;
};

TEST_F(OutputFiles, TheNewestMatchingMediaFileAnyCase) {
    // The prefix matches in any case, and the newer match wins: age 10 beats age 30, whatever the
    // case of the extension.
    output(nested, "musicgen_00001_.WAV", "old", 30);
    output(nested, "MusicGen_00002_.flac", "newest", 10);
    // Each of these is newer than the flac yet skipped: the prefix must start the name, a name
    // needs a media extension, and a folder is not a file.
    output(nested, "My_MusicGen.wav", "wrong prefix", 1);
    output(nested, "MusicGen", "no extension", 1);
    output(nested, "musicgen.txt", "not media", 1);
    fs::create_directories(nested / "MusicGen_folder.wav");
    auto url = get_latest_output(state, "MusicGen");
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(*url, encode_data_url("audio/flac", "newest"));
}

TEST_F(OutputFiles, DiskOutputLabels) {
    output(nested, "anim.GIF", "g", 5);
    // An empty prefix matches every media file, and the type comes from the extension in any case.
    EXPECT_EQ(*get_latest_output(state, ""), encode_data_url("image/gif", "g"));
    output(nested, "mesh.gltf", "m", 1);
    EXPECT_EQ(*get_latest_output(state, ""), encode_data_url("model/gltf+json", "m"));
    // Age 0 makes it the newest, but a name whose only dot comes first has no extension, so the
    // gltf stays the answer.
    output(nested, ".wav", "hidden", 0); // its only dot leads: no extension
    EXPECT_EQ(*get_latest_output(state, ""), encode_data_url("model/gltf+json", "m"));
}

TEST_F(OutputFiles, FolderChoiceAndItsFaults) {
    EngineManager no_root;
    EXPECT_EQ(get_latest_output(no_root, "x").error(), "ComfyUI path not set");

    const std::string root = temp.path().string();
    // No output folder exists yet in either place, and the error names both places tried.
    EXPECT_EQ(get_latest_output(state, "x").error(),
              "Output directory not found in " + root + " or " + root + "/ComfyUI");
    output(nested, "x.png", "nested", 5);
    // The nested folder now holds x.png, but the prefix q matches nothing in it.
    EXPECT_EQ(get_latest_output(state, "q").error(), "No output file found matching prefix");
    // "output" directly in the root wins, even when empty.
    fs::create_directories(temp / "output");
    EXPECT_EQ(get_latest_output(state, "x").error(), "No output file found matching prefix");
    output(temp / "output", "x.png", "top", 100);
    EXPECT_EQ(*get_latest_output(state, "x"), encode_data_url("image/png", "top"));
    // Even a plain file of that name: listing it fails with the system's text.
    fs::remove_all(temp / "output");
    test::write_file(temp / "output", "not a folder");
    // A plain file at the root's output name is still the place chosen, and the error from listing
    // it is returned as the system words it.
    EXPECT_EQ(get_latest_output(state, "x").error(), "Not a directory (os error 20)");
}

// An output far larger than any real one is refused by its size, before a byte is read: read
// whole, with its Base64 text beside it, an 8 GiB file took the program past 4.8 GiB.
TEST_F(OutputFiles, AFileAboveTheMediaBoundIsRefusedUnread) {
    struct Case {
        std::uintmax_t size;
        bool refused;
    };
    // 8ull << 30 is 8 GiB, and kEngineMediaLimit + 1 is the smallest size that is refused.
    const Case cases[] = {{8ull << 30, true}, {kEngineMediaLimit + 1, true}};
    for (const auto& c : cases) {
        const fs::path file = nested / "huge_00001_.mp4";
        test::write_file(file, "");
        fs::resize_file(file, c.size); // sparse: no disk, no time
        auto url = get_latest_output(state, "huge");
        ASSERT_FALSE(url.ok()) << c.size;
        EXPECT_EQ(url.error(), "The output file is larger than 512 MiB: " + file.string());
    }
    // Shrunk to 3 bytes, the same file is read and returned as three zero bytes.
    fs::resize_file(nested / "huge_00001_.mp4", 3);
    EXPECT_EQ(*get_latest_output(state, "huge"),
              encode_data_url("video/mp4", std::string(3, '\0')));
}

TEST_F(OutputFiles, EqualTimesKeepTheListingOrder) {
    test::write_file(nested / "a.png", "A");
    test::write_file(nested / "b.png", "B");
    fs::last_write_time(nested / "a.png", now);
    fs::last_write_time(nested / "b.png", now);
    // Asks the directory iterator which name it yields first, since the tie must pick that file.
    std::string first_listed;
    for (const auto& entry : fs::directory_iterator(nested)) {
        first_listed = entry.path().filename() == "a.png" ? "A" : "B";
        break;
    }
    EXPECT_EQ(*get_latest_output(state, ""), encode_data_url("image/png", first_listed));
}

TEST_F(OutputFiles, LargeFilesArriveWhole) {
    // 10 MiB plus 7 bytes, filled with a varying pattern, so a short read or a lost tail would
    // change the URL.
    std::string bytes(10 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 31 + (i >> 11));
    output(nested, "video_00001.mp4", bytes, 1);
    EXPECT_EQ(*get_latest_output(state, "video"), encode_data_url("video/mp4", bytes));
}

TEST_F(OutputFiles, WriteBase64ToFile) {
    const fs::path target = temp / "saved.png";
    test::write_file(target, "a much longer old content");
    // The longer old content is gone, so the file is truncated before the new bytes go in.
    ASSERT_TRUE(write_base64_to_file("data:image/png;base64,YWI=", target.string()).ok());
    EXPECT_EQ(test::read_file(target), "ab");
    EXPECT_EQ(write_base64_to_file("no comma", target.string()).error(), "Invalid data URL");
    // Unpadded Base64 is refused, and the file keeps the bytes of the last good write.
    EXPECT_EQ(write_base64_to_file("data:x,YWI", target.string()).error(), "Invalid padding");
    EXPECT_EQ(test::read_file(target), "ab");
    // An empty header before the comma is accepted. A missing parent folder gives the OS error and
    // is not made.
    EXPECT_EQ(write_base64_to_file(",YWI=", (temp / "missing" / "x.png").string()).error(),
              "No such file or directory (os error 2)");
}

TEST_F(OutputFiles, SaveAndCopyInputImages) {
    const fs::path input = temp / "ComfyUI" / "input";
    EXPECT_EQ(save_input_image(state, "no comma", "a.png").error(), "Invalid data URL");
    // The input folder is made even though the call then fails on its data URL.
    EXPECT_TRUE(fs::is_directory(input)); // created before the data URL was read
    ASSERT_TRUE(save_input_image(state, ",YWI=", "a.png").ok());
    EXPECT_EQ(test::read_file(input / "a.png"), "ab");

    const std::string missing = (temp / "nowhere.png").string();
    fs::remove_all(input);
    // The removed input folder comes back even when the source is missing.
    EXPECT_EQ(copy_input_image(state, missing, "b.png").error(),
              "Source file does not exist: " + missing);
    EXPECT_TRUE(fs::is_directory(input));
    test::write_file(temp / "src.png", "SRC");
    test::write_file(input / "b.png", "old");
    // An existing file of the same name is replaced by the copy.
    ASSERT_TRUE(copy_input_image(state, (temp / "src.png").string(), "b.png").ok());
    EXPECT_EQ(test::read_file(input / "b.png"), "SRC");

    EngineManager no_root;
    EXPECT_EQ(save_input_image(no_root, ",YWI=", "a.png").error(), "ComfyUI path not set");
    EXPECT_EQ(copy_input_image(no_root, missing, "a.png").error(), "ComfyUI path not set");
}

TEST_F(OutputFiles, InputNamesWithAFolderPartWriteNothing) {
    // Each name has a folder part, a drive form or a backslash, or is empty or .., and both calls
    // refuse it before the input folder is made, as the checks after the loop show.
    for (const char* name : {"../escape.png", "sub/x.png", "C:x.png", "..", "", "a\\b.png"}) {
        EXPECT_FALSE(save_input_image(state, ",YWI=", name).ok()) << name;
        EXPECT_FALSE(copy_input_image(state, (temp / "ComfyUI").string(), name).ok()) << name;
    }
    EXPECT_FALSE(fs::exists(temp / "ComfyUI" / "escape.png"));
    EXPECT_FALSE(fs::exists(temp / "ComfyUI" / "input")); // refused before anything was made
}

} // namespace

/*
 * Tests three download helpers: download_folder picks the XDG folder or falls back to Downloads in
 * the home folder, plain_file_name turns a suggested name into one file name within kMaxNameBytes,
 * and unused_path finds a path that no existing entry occupies by numbering the name.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/temp_folder.hpp"
#include "window/download_target.hpp"

using namespace ombrevia;
using namespace ombrevia::shell;
namespace fs = std::filesystem;

namespace {

TEST(DownloadTarget, TheXdgFolderWhenSetElseDownloadsInTheHome) {
    // A non-ASCII XDG path comes back unchanged.
    EXPECT_EQ(download_folder("/home/u/Téléchargements", "/home/u"), "/home/u/Téléchargements");
    // A null XDG value and an empty one both fall back to the home folder.
    EXPECT_EQ(download_folder(nullptr, "/home/u"), "/home/u/Downloads");
    EXPECT_EQ(download_folder("", "/home/u"), "/home/u/Downloads");
}

TEST(DownloadTarget, TheSuggestedNameBecomesOnePlainFileName) {
    const std::string long_stem(300, 'a');
    // accents is 1 + 150 × 2 = 301 bytes, so the expected stem keeps 195 bytes and ends on a whole
    // letter rather than splitting one.
    std::string accents = "x"; // then two bytes a letter: byte 196 is inside one
    for (int i = 0; i < 150; ++i)
        accents += "é";
    struct Case {
        std::string suggested;
        std::string name;
    };
    // Separators and control bytes become underscores, leading dots and trailing dots or spaces
    // are dropped, a name left empty becomes "download", and long names are cut in bytes; an
    // overlong extension is dropped rather than kept.
    const Case cases[] = {
        {"generated_video_1734567890123.mp4", "generated_video_1734567890123.mp4"},
        {"clip (2).mp4", "clip (2).mp4"},
        {"../../.bashrc", "_.._.bashrc"},
        {"/etc/passwd", "_etc_passwd"},
        {"a\\b\\c.mp4", "a_b_c.mp4"},
        {".hidden.mp4", "hidden.mp4"},
        {"..", "download"},
        {".", "download"},
        {"", "download"},
        {"  . ", "download"},
        {"line\nbreak\t\x7f.mp4", "line_break__.mp4"},
        {"trailing.mp4. ", "trailing.mp4"},
        {"vidéo ☀.mp4", "vidéo ☀.mp4"},
        {long_stem + ".mp4", std::string(kMaxNameBytes - 4, 'a') + ".mp4"},
        {long_stem + "." + std::string(40, 'e'), std::string(kMaxNameBytes, 'a')},
        {accents + ".mp4", accents.substr(0, 195) + ".mp4"},
    };
    // Each case is also checked against the length limit and for holding no directory part.
    for (const auto& c : cases) {
        const std::string name = plain_file_name(c.suggested);
        EXPECT_EQ(name, c.name) << c.suggested;
        EXPECT_LE(name.size(), kMaxNameBytes);
        // filename() of a name that contains no separator is the name itself.
        EXPECT_EQ(fs::path(name).filename().string(), name) << "one path component";
    }
}

TEST(DownloadTarget, AnExistingFileIsNeverTheTarget) {
    test::TempFolder folder;
    EXPECT_EQ(unused_path(folder.path(), "clip.mp4"), folder / "clip.mp4");
    test::write_file(folder / "clip.mp4", "first");
    EXPECT_EQ(unused_path(folder.path(), "clip.mp4"), folder / "clip (1).mp4");
    test::write_file(folder / "clip (1).mp4", "second");
    fs::create_directory(folder / "clip (2).mp4");
    fs::create_symlink(folder / "nowhere", folder / "clip (3).mp4"); // dangling: still taken
    // clip.mp4 and clip (1).mp4 are files, (2) is a folder and (3) is a symlink, so any kind of
    // entry counts as taken and the first free number is 4.
    EXPECT_EQ(unused_path(folder.path(), "clip.mp4"), folder / "clip (4).mp4");

    // The number goes before the last extension; a name without one gets it at the end.
    test::write_file(folder / "notes", "x");
    EXPECT_EQ(unused_path(folder.path(), "notes"), folder / "notes (1)");
    test::write_file(folder / "a.tar.gz", "x");
    // Only the last extension is split off, so "a.tar.gz" numbers as "a.tar (1).gz".
    EXPECT_EQ(unused_path(folder.path(), "a.tar.gz"), folder / "a.tar (1).gz");
    // Probing for free names never overwrote the first file.
    EXPECT_EQ(test::read_file(folder / "clip.mp4"), "first");
}

} // namespace

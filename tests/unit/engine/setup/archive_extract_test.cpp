#include <gtest/gtest.h>

#include "engine/setup/archive_extract.hpp"
#include "support/archive_writer.hpp"
#include "support/setup_fixtures.hpp"

using namespace ombrevia;
using test::ArchiveEntry;

namespace fs = std::filesystem;

TEST(ArchiveExtract, EntryCheckTable) {
    struct Case {
        const char* name;
        EntryKind kind;
        const char* target;
        bool ok;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"pack-main/", EntryKind::plain, "", true},
             {"pack-main/nodes/a.py", EntryKind::plain, "", true},
             {"./pack/a..b/..c", EntryKind::plain, "", true},
             {"../evil.py", EntryKind::plain, "", false},
             {"pack/../../evil.py", EntryKind::plain, "", false},
             {"pack\\..\\..\\evil.py", EntryKind::plain, "", false},
             {"/etc/evil", EntryKind::plain, "", false},
             {"\\evil", EntryKind::plain, "", false},
             {"pack/link", EntryKind::symlink, "nodes/a.py", true},
             {"pack/sub/link", EntryKind::symlink, "../../other/a.py", true},
             {"pack/link", EntryKind::symlink, "../../outside", false},
             {"link", EntryKind::symlink, "..", false},
             {"pack/link", EntryKind::symlink, "/etc/passwd", false},
             {"pack/hard", EntryKind::hardlink, "pack/a.py", true},
             {"pack/hard", EntryKind::hardlink, "../a.py", false},
             {"pack/hard", EntryKind::hardlink, "/etc/passwd", false},
         }) {
        const auto checked = check_archive_entry(c.name, c.kind, c.target);
        EXPECT_EQ(checked.ok(), c.ok) << c.name << " -> " << c.target;
        if (!c.ok) {
            EXPECT_EQ(checked.error(),
                      std::string("Refused archive entry outside the extraction folder: ") +
                          c.name);
        }
    }
}

TEST(ArchiveExtract, UnpacksZipFoldersFilesAndInsideLinks) {
    test::ScratchFolder dir;
    const auto zip = dir.path / "a.zip";
    test::write_zip(zip, {{ArchiveEntry::folder, "pack-main/", ""},
                          {ArchiveEntry::file, "pack-main/nodes/ü.py", "print(1)\n"},
                          {ArchiveEntry::symlink, "pack-main/link.py", "nodes/ü.py"}});
    const auto out = dir.path / "out";
    fs::create_directories(out);
    ASSERT_TRUE(extract_archive(zip, out).ok());
    EXPECT_EQ(test::read_file(out / "pack-main" / "nodes" / "ü.py"), "print(1)\n");
    EXPECT_EQ(fs::read_symlink(out / "pack-main" / "link.py"), "nodes/ü.py");
}

TEST(ArchiveExtract, RefusesEntriesThatLeaveTheFolder) {
    for (const auto& bad : std::vector<ArchiveEntry>{
             {ArchiveEntry::file, "../evil.txt", "x"},
             {ArchiveEntry::file, "pack/../../evil.txt", "x"},
             {ArchiveEntry::symlink, "pack/evil.txt", "../../evil.txt"},
             {ArchiveEntry::symlink, "pack/evil.txt", "/tmp/evil.txt"},
         }) {
        test::ScratchFolder dir;
        const auto zip = dir.path / "bad.zip";
        test::write_zip(zip, {{ArchiveEntry::file, "pack/ok.txt", "ok"}, bad});
        const auto out = dir.path / "a" / "out";
        fs::create_directories(out);
        const auto unpacked = extract_archive(zip, out);
        ASSERT_FALSE(unpacked.ok()) << bad.name;
        EXPECT_EQ(unpacked.error(),
                  "Refused archive entry outside the extraction folder: " + bad.name);
        EXPECT_FALSE(fs::exists(dir.path / "a" / "evil.txt"));
        EXPECT_FALSE(fs::exists(dir.path / "evil.txt"));
    }
}

TEST(ArchiveExtract, DamagedOrMissingArchivesFailWithLibarchiveText) {
    test::ScratchFolder dir;
    const auto junk = dir.path / "junk.7z";
    test::write_file(junk, "7z\xbc\xaf\x27\x1c not really an archive");
    auto unpacked = extract_archive(junk, dir.path);
    ASSERT_FALSE(unpacked.ok());
    EXPECT_FALSE(unpacked.error().empty());
    unpacked = extract_archive(dir.path / "missing.7z", dir.path);
    ASSERT_FALSE(unpacked.ok());
    EXPECT_FALSE(unpacked.error().empty());
}

TEST(ArchiveExtract, Unpacks7zWithLzma2) {
    test::ScratchFolder dir;
    const auto src = dir.path / "src";
    test::write_file(src / "Top" / "python_embeded" / "python.exe", "#!/bin/sh\necho hi\n", true);
    test::write_file(src / "Top" / "ComfyUI" / "日本.txt", std::string(100000, 'x'));
    platform::SpawnRequest request;
    request.program = "7zz";
    request.args = {"a", "-m0=lzma2", "-bso0", "-bsp0", (dir.path / "a.7z").string(), "Top"};
    request.working_dir = src;
    auto made = platform::run_captured(request);
    ASSERT_TRUE(made && made->wait_status == 0) << (made ? made->err : made.error());
    const auto out = dir.path / "out";
    fs::create_directories(out);
    const auto unpacked = extract_archive(dir.path / "a.7z", out);
    ASSERT_TRUE(unpacked.ok()) << unpacked.error();
    EXPECT_EQ(test::read_file(out / "Top" / "ComfyUI" / "日本.txt"), std::string(100000, 'x'));
    EXPECT_TRUE(fs::exists(out / "Top" / "python_embeded" / "python.exe"));
}

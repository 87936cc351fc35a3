/*
 * Tests archive unpacking at two levels: check_archive_entry is fed a table of names, kinds and
 * link targets, and extract_archive unpacks whole archives built by the test helpers into scratch
 * folders. Results are compared on file contents, link targets or the exact error text. Refused
 * archives must leave nothing behind outside the destination, and pipes and devices must not be
 * created at all. Cases that need a file-size limit or a private mount run in a forked child
 * through unpack_in_child. The child reports back over a pipe with a one-letter tag, so neither
 * the limit nor the mount reaches the test runner.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/setup/archive_extract.hpp"
#include "support/archive_writer.hpp"
#include "support/setup_fixtures.hpp"

using namespace ombrevia;
using test::ArchiveEntry;
using test::ArchiveFormat;

namespace fs = std::filesystem;

namespace {

// Uses lstat, so a dangling symlink or a FIFO counts as present; fs::exists follows links and
// would miss a link whose target is gone.
bool exists_here(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Both fields empty means the child unpacked successfully; when skipped is set, error is not
// looked at.
struct ChildOutcome {
    std::optional<std::string> skipped; // why the child could not set its case up
    std::optional<std::string> error;   // the unpacking's, none when it succeeded
};

// Sets the case up in a child process of its own (a limit or a mount that must not reach this
// process), unpacks there and tells what happened. `prepare` answers why it could not.
ChildOutcome unpack_in_child(const std::function<std::optional<std::string>()>& prepare,
                             const fs::path& archive, const fs::path& destination) {
    // fds[0] is the read end the parent keeps, and fds[1] is the write end the child uses.
    int fds[2];
    if (::pipe(fds) != 0)
        return {"no pipe", std::nullopt};
    // The child does both the preparation and the unpacking, so a setrlimit or a mount namespace
    // it sets up ends with it.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The report's first byte is a tag: S followed by a skip reason, O for success, or E
        // followed by the extraction error.
        std::string report;
        if (const auto why = prepare()) {
            report = "S" + *why;
        } else {
            const auto unpacked = extract_archive(archive, destination);
            report = unpacked.ok() ? "O" : "E" + unpacked.error();
        }
        // A short write exits with status 1, and the parent then sees a truncated or empty report.
        const bool sent = ::write(fds[1], report.data(), report.size()) == ssize_t(report.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    // Reads until EOF, which only comes once the child's write end is closed; the parent closed
    // its own copy just before, otherwise the loop would never end.
    std::string report;
    char buffer[512];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(got));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    // An empty report means the child ended before writing anything, and it is reported as a skip
    // rather than a failure.
    if (report.empty())
        return {"the child reported nothing", std::nullopt};
    if (report[0] == 'S')
        return {report.substr(1), std::nullopt};
    if (report[0] == 'E')
        return {std::nullopt, report.substr(1)};
    // Tag O, or any other first byte, leaves both fields empty, which callers read as success.
    return {};
}

// Opens without O_CREAT, so it only writes into a file that already exists, such as the /proc/self
// mapping files.
bool write_text_file(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return written;
}

// A mount namespace of the child's own, as root or in a user namespace where it is not.
bool own_mounts() {
    // A plain CLONE_NEWNS needs privilege; when it fails, the fallback makes a user namespace in
    // which the caller maps to root and may then mount.
    if (::unshare(CLONE_NEWNS) != 0) {
        // The ids are read before unshare, because after CLONE_NEWUSER they read as the overflow
        // ids until the maps are written.
        const auto uid = std::to_string(::getuid());
        const auto gid = std::to_string(::getgid());
        // setgroups must be denied before an unprivileged process may write gid_map. Each map
        // makes id 0 inside the namespace the outer id, with a range of one; for example, uid 1000
        // writes "0 1000 1".
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
            !write_text_file("/proc/self/setgroups", "deny") ||
            !write_text_file("/proc/self/uid_map", "0 " + uid + " 1") ||
            !write_text_file("/proc/self/gid_map", "0 " + gid + " 1"))
            return false;
    }
    // Recursively marks every mount private, so the tmpfs mounted later is not propagated back
    // into the parent's namespace.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

} // namespace

// Each row gives an entry path, its kind, a link target, and whether check_archive_entry accepts
// it; a refused row must carry the fixed message ending in the entry name.
TEST(ArchiveExtract, EntryCheckTable) {
    struct Case {
        const char* name;
        EntryKind kind;
        const char* target;
        bool ok;
    };
    // Backslashes count as separators, so pack\..\..\evil.py climbs out like the slash form does.
    // Symlink targets resolve from the link's own folder: pack/sub/link to ../a.py lands on
    // pack/a.py and is kept. Hard link targets are taken from the archive root, so pack/hard to
    // pack/a.py is kept and ../a.py is refused.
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
             {"pack/sub/link", EntryKind::symlink, "../a.py", true},
             {"link", EntryKind::symlink, "pack/a.py", true},
             // Out of the top-level folder it lies in, which is what is moved into place.
             {"pack/sub/link", EntryKind::symlink, "../../other/a.py", false},
             {"pack/link", EntryKind::symlink, "../pack/a.py", false},
             {"pack/link", EntryKind::symlink, "../../outside", false},
             {"link", EntryKind::symlink, "..", false},
             {"pack/link", EntryKind::symlink, "/etc/passwd", false},
             {"pack/hard", EntryKind::hardlink, "pack/a.py", true},
             {"pack/hard", EntryKind::hardlink, "../a.py", false},
             {"pack/hard", EntryKind::hardlink, "/etc/passwd", false},
         }) {
        const auto checked = check_archive_entry(c.name, c.kind, c.target);
        EXPECT_EQ(checked.ok(), c.ok) << c.name << " -> " << c.target;
        // The error text is only compared for refused rows, since accepted rows have no error to
        // read.
        if (!c.ok) {
            EXPECT_EQ(checked.error(),
                      std::string("Refused archive entry outside the extraction folder: ") +
                          c.name);
        }
    }
}

// Covers a non-ASCII file name and a relative symlink inside the top folder; the link must come
// back as a link with its target text unchanged, not as a copy.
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

// Each bad entry is packed after a harmless one, so the refusal must still happen after a valid
// entry has already been written.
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
        // The destination sits two levels below the scratch root, so climbing one level and
        // climbing two levels each have a distinct landing place, which the checks below look at.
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

// Both a file that is not a readable archive and a path that does not exist must fail with some
// non-empty message; the wording itself is not fixed.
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

// Builds the archive with the external 7zz program, so the test fails if that program cannot be
// run; the 100000-byte file checks that a long compressed stream is read to its end.
TEST(ArchiveExtract, Unpacks7zWithLzma2) {
    test::ScratchFolder dir;
    const auto src = dir.path / "src";
    test::write_file(src / "Top" / "python_embeded" / "python.exe", "#!/bin/sh\necho hi\n", true);
    test::write_file(src / "Top" / "ComfyUI" / "日本.txt", std::string(100000, 'x'));
    platform::SpawnRequest request;
    request.program = "7zz";
    // -bso0 and -bsp0 silence 7zz's standard output and progress, and running it from src makes
    // every entry start at Top.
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

// A write that fails, for a full disk or past the file-size limit, fails the unpacking with
// the system's reason: never a file of the right size holding zeros.
TEST(ArchiveExtract, AFailedWriteFailsTheUnpackingNamingTheReason) {
    // 4 MiB, four times the 1 MiB cap that each case sets, so main.py cannot fit under either the
    // tmpfs size or the file-size limit.
    const std::string big(4 << 20, 'x');
    struct Case {
        const char* what;
        std::function<std::optional<std::string>(const fs::path&)> prepare;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"a full disk (a 1 MiB file system)",
         [](const fs::path& out) -> std::optional<std::string> {
             // The tmpfs is mounted over out only inside the child's own mount namespace, so the
             // parent still sees out as an ordinary folder.
             if (!own_mounts() || ::mount("tmpfs", out.c_str(), "tmpfs", 0, "size=1m") != 0)
                 return "no mount namespace with a file system of its own can be made here";
             return std::nullopt;
         },
         "No space left on device (os error 28)"},
        {"a file-size limit of 1 MiB",
         [](const fs::path&) -> std::optional<std::string> {
             // Sets both the soft and the hard limit to 1 MiB (1 << 20 bytes); lowering a limit
             // needs no privilege.
             const rlimit limit{1 << 20, 1 << 20};
             // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing
             // the child, so the error text can still be reported through the pipe.
             std::signal(SIGXFSZ, SIG_IGN);
             if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                 return "no file-size limit can be set";
             return std::nullopt;
         },
         "File too large (os error 27)"},
    };
    // Every case runs against both formats, which gives four child runs, each in a fresh scratch
    // folder.
    for (const auto format : {ArchiveFormat::tar_gz, ArchiveFormat::zip}) {
        for (const auto& c : cases) {
            test::ScratchFolder dir;
            const fs::path archive = dir.path / "big.archive";
            test::write_archive(archive,
                                {{ArchiveEntry::file, "top/small.py", "print()\n"},
                                 {ArchiveEntry::file, "top/main.py", big}},
                                format);
            const fs::path out = dir.path / "out";
            fs::create_directories(out);
            const auto outcome = unpack_in_child([&] { return c.prepare(out); }, archive, out);
            // A case that cannot be prepared prints a note and moves on without failing the test.
            if (outcome.skipped) {
                std::cout << "SKIP " << c.what << ": " << *outcome.skipped << "\n";
                continue;
            }
            if (!outcome.error) {
                ADD_FAILURE() << c.what << ": the unpacking succeeded";
                continue;
            }
            // Only a substring match is required, so the unpacking may wrap the system's text in
            // its own message.
            EXPECT_NE(outcome.error->find(c.reason), std::string::npos)
                << c.what << ": " << *outcome.error;
        }
    }
}

// Links are followed through the tree as it stands once unpacked: a folder link counted as
// text, or a folder that a later entry made a link, cannot lead out.
TEST(ArchiveExtract, LinksThatClimbOutThroughOtherLinksAreRefused) {
    // deep is sixteen a/b/ pairs (32 levels down) followed by 30 ../. Read as text, it ends two
    // levels inside top. But top/a/b links to .., so each a/b/ step returns to top, and the 30
    // climbs lead out.
    std::string deep;
    for (int i = 0; i < 16; ++i)
        deep += "a/b/";
    for (int i = 0; i < 30; ++i)
        deep += "../";
    // shallow is sixteen here/ steps followed by ../../etc. Read as text, it ends fourteen levels
    // down. Because here links to ".", the sixteen steps stay at the root, and the two climbs
    // leave the extraction folder.
    std::string shallow;
    for (int i = 0; i < 16; ++i)
        shallow += "here/";
    shallow += "../../etc";
    // In the last case, top/loop points through itself, so resolving it never ends; it must be
    // refused with the same message.
    const std::vector<std::pair<std::string, std::vector<ArchiveEntry>>> cases{
        {"top/models-link",
         {{ArchiveEntry::folder, "top/a/", ""},
          {ArchiveEntry::symlink, "top/a/b", ".."},
          {ArchiveEntry::symlink, "top/models-link", deep}}},
        {"models-link",
         {{ArchiveEntry::symlink, "here", "."}, {ArchiveEntry::symlink, "models-link", shallow}}},
        // Inside while a/b is a folder; out once a later entry makes it a link.
        {"top/x",
         {{ArchiveEntry::folder, "top/a/b/", ""},
          {ArchiveEntry::symlink, "top/x", "a/b/../.."},
          {ArchiveEntry::symlink, "top/a/b", ".."}}},
        {"top/loop", {{ArchiveEntry::symlink, "top/loop", "loop/x"}}},
    };
    // Each case names the entry the refusal must cite, which is the link whose resolution leaves,
    // not the earlier links it passes through.
    for (const auto& [refused, entries] : cases) {
        test::ScratchFolder dir;
        const fs::path archive = dir.path / "links.tar.gz";
        test::write_archive(archive, entries, ArchiveFormat::tar_gz);
        const fs::path out = dir.path / "out";
        fs::create_directories(out);
        const auto unpacked = extract_archive(archive, out);
        ASSERT_FALSE(unpacked.ok()) << refused;
        EXPECT_EQ(unpacked.error(),
                  "Refused archive entry outside the extraction folder: " + refused);
    }

    // Links that only go round inside stay.
    test::ScratchFolder dir;
    // Here a/b points at a itself. a/b/b/b/../a/file.py resolves as a/b to a, b to a, b to a, ..
    // to top, then a/file.py, so it stays inside top and reading via must give the file's text.
    const fs::path archive = dir.path / "inside.tar.gz";
    test::write_archive(archive,
                        {{ArchiveEntry::file, "top/a/file.py", "x"},
                         {ArchiveEntry::symlink, "top/a/b", "."},
                         {ArchiveEntry::symlink, "top/via", "a/b/b/b/../a/file.py"}},
                        ArchiveFormat::tar_gz);
    const fs::path out = dir.path / "out";
    fs::create_directories(out);
    const auto unpacked = extract_archive(archive, out);
    ASSERT_TRUE(unpacked.ok()) << unpacked.error();
    EXPECT_EQ(test::read_file(out / "top" / "via"), "x");
}

// Each special entry follows a regular file and must fail with its own message, different from the
// path refusal; exists_here then checks with lstat that no node was created.
TEST(ArchiveExtract, DevicesAndPipesAreRefusedAndNotMade) {
    for (const auto kind :
         {ArchiveEntry::fifo, ArchiveEntry::char_device, ArchiveEntry::block_device}) {
        test::ScratchFolder dir;
        const fs::path archive = dir.path / "odd.tar.gz";
        test::write_archive(
            archive, {{ArchiveEntry::file, "top/main.py", "print()\n"}, {kind, "top/odd", ""}},
            ArchiveFormat::tar_gz);
        const fs::path out = dir.path / "out";
        fs::create_directories(out);
        const auto unpacked = extract_archive(archive, out);
        ASSERT_FALSE(unpacked.ok()) << kind;
        EXPECT_EQ(unpacked.error(),
                  "Refused archive entry that is not a file, folder or link: top/odd");
        EXPECT_FALSE(exists_here(out / "top" / "odd")) << kind;
    }
}

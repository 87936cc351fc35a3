/*
 * Tests the asset embedder's parts and the built tool. read_dist_files turns a folder into entries
 * keyed by request path, script_digest insists on one script bundle, write_if_changed reports
 * whether it wrote, and byte_array_source checks C++ names. The tool itself is run as a shell
 * command through run_tool, and its exit status, stderr text and the absence of output after a
 * failure are checked.
 */
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

#include "dist_files.hpp"
#include "generated_sources.hpp"
#include "script_digest.hpp"
#include "support/temp_folder.hpp"
#include "write_if_changed.hpp"

namespace ombrevia::embed {
namespace {

using test::read_file;
using test::TempFolder;
using test::write_file;

std::string quoted(const std::filesystem::path& path) {
    // Single quotes keep spaces in scratch paths from splitting the shell command into several
    // words.
    std::string text = "'";
    text += path.string();
    text += "'";
    return text;
}

// Runs the real tool; returns its exit status and what it printed on stderr.
std::pair<int, std::string> run_tool(const std::string& arguments, const TempFolder& scratch) {
    const std::filesystem::path err = scratch.path() / "stderr.txt";
    // stderr is redirected into a file in the scratch folder and read back once the command has
    // finished.
    const std::string command =
        std::string(OMBREVIA_EMBED_ASSETS_TOOL) + " " + arguments + " 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    // std::system returns a wait status; a tool ended by a signal reports -1 instead of an exit
    // code.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(err)};
}

TEST(DistFiles, NamesFilesByTheirRequestPathInOrder) {
    TempFolder dist;
    write_file(dist / "index.html", "skeleton");
    write_file(dist / "assets/deep/b c.js", "script");
    write_file(dist / "a.svg", "<svg/>");
    Result<std::vector<DistFile>> files = read_dist_files(dist.path());
    ASSERT_TRUE(files.ok()) << files.error();
    // Entries come sorted by request path: "/a.svg" sorts before "/assets/..." because '.' is
    // below 's', and a subfolder path keeps its space and joins with '/'.
    ASSERT_EQ(files->size(), 3u);
    EXPECT_EQ((*files)[0].request_path, "/a.svg");
    EXPECT_EQ((*files)[1].request_path, "/assets/deep/b c.js");
    EXPECT_EQ((*files)[2].request_path, "/index.html");
    EXPECT_EQ((*files)[2].bytes,
              std::vector<unsigned char>({'s', 'k', 'e', 'l', 'e', 't', 'o', 'n'}));
}

TEST(ScriptDigest, NeedsExactlyOneBundle) {
    struct Case {
        std::vector<std::string> paths;
        std::string error;
    };
    // A .js file outside assets/ and a non-script file inside it do not count, so the first case
    // finds 0; found bundles are listed in order, joined by ", ".
    const Case cases[] = {
        {{"/index.html", "/main.js", "/assets/x.css"},
         "expected exactly one script bundle (a .js file below assets/), found 0"},
        {{"/assets/a.js", "/assets/b.js"},
         "expected exactly one script bundle (a .js file below assets/), found 2: /assets/a.js, "
         "/assets/b.js"},
    };
    for (const Case& c : cases) {
        std::vector<DistFile> files;
        for (const std::string& p : c.paths) {
            files.push_back({p, {}});
        }
        Result<std::string> digest = script_digest(files);
        ASSERT_FALSE(digest.ok());
        EXPECT_EQ(digest.error(), c.error);
    }
}

TEST(WriteIfChanged, WritesOnlyNewContent) {
    TempFolder folder;
    const std::filesystem::path file = folder.path() / "sub" / "out.cpp";
    // First write creates the file and its sub folder, the same content again reports false, new
    // content reports true; the file holds the latest content each time.
    const std::pair<std::string, bool> steps[] = {{"one", true}, {"one", false}, {"two", true}};
    for (const auto& [content, expect_written] : steps) {
        Result<bool> written = write_if_changed(file, content);
        ASSERT_TRUE(written.ok()) << written.error();
        EXPECT_EQ(*written, expect_written) << content;
        EXPECT_EQ(read_file(file), content);
    }
}

TEST(ByteArraySource, AcceptsOnlyCxxNames) {
    const unsigned char data[] = {1, 2};
    for (const char* good : {"icon", "_x1", "ombrevia::shell::window_icon"}) {
        EXPECT_TRUE(byte_array_source(data, good).ok()) << good;
    }
    // Rejected: empty, a leading digit, a hyphen, a leading or trailing "::", three colons, and a
    // space.
    for (const char* bad : {"", "1icon", "a-b", "a::", "::a", "a:::b", "a b"}) {
        EXPECT_FALSE(byte_array_source(data, bad).ok()) << bad;
    }
}

TEST(EmbedAssetsTool, ReportsAMissingBundleAndWritesNothing) {
    TempFolder dist;
    write_file(dist / "index.html", "skeleton");
    const std::filesystem::path out = dist.path() / "out" / "table.cpp";
    // The shell creates stderr.txt inside dist before the tool runs, so the folder holds that file
    // and index.html but still no bundle.
    const auto [status, err] = run_tool(quoted(dist.path()) + " " + quoted(out), dist);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("embed_assets: "), std::string::npos) << err;
    EXPECT_NE(err.find("found 0"), std::string::npos) << err;
    // The failure comes before any output is written, so neither the out folder nor the table file
    // exists.
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(EmbedAssetsTool, ReportsAMissingFolder) {
    TempFolder scratch;
    const std::filesystem::path missing = scratch.path() / "nowhere";
    const auto [status, err] =
        run_tool(quoted(missing) + " " + quoted(scratch.path() / "t.cpp"), scratch);
    EXPECT_EQ(status, 1);
    // The whole stderr text is compared, including the "embed_assets: " prefix and the trailing
    // newline.
    EXPECT_EQ(err, "embed_assets: not a folder: " + missing.string() + "\n");
}

} // namespace
} // namespace ombrevia::embed

/*
 * Tests serve_asset, which resolves a request to a stored file and returns its path, MIME type and
 * bytes. The parameterised cases run against the fixture table and compare the bytes with
 * fixture_bytes. The other tests build a MemoryTable for setups no fixture folder holds: a page
 * that also has a folder index, a name with replaced invalid UTF-8, no skeleton, and damaged
 * Brotli streams. The cases show the order: the exact path, then ".html", then "/index.html", then
 * the "/index.html" skeleton.
 */
#include "assets/asset_server.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "fixture_files.hpp"
#include "memory_table.hpp"

#include "support/case_name.hpp"

namespace ombrevia::assets {
namespace {

struct ServeCase {
    std::string request;
    std::string served_path;
    std::string mime_type;
};

// gtest prints only the request when a case fails.
void PrintTo(const ServeCase& c, std::ostream* os) {
    *os << '"' << c.request << '"';
}

// Each case is a request, the file that should answer it, and that file's type.
class ServeFixture : public ::testing::TestWithParam<ServeCase> {};

TEST_P(ServeFixture, AnswersWithTheResolvedFileAndItsType) {
    const ServeCase& c = GetParam();
    Result<ServedAsset> served = serve_asset(embedded_assets(), c.request);
    ASSERT_TRUE(served.ok()) << served.error();
    EXPECT_EQ(served->path, c.served_path);
    EXPECT_EQ(served->mime_type, c.mime_type);
    EXPECT_EQ(served->bytes, testing::fixture_bytes(c.served_path));
}

// Decoding runs after the trailing "/" is cut. "/docs%2F" therefore keeps its decoded "/", names
// nothing, and gets the skeleton. "/%2Fassets/..." decodes to "//assets/...", which matches no
// file either. "/about%FF" decodes to "/about" followed by a replacement character, so it also
// falls back. Case names are built by case_name from the index and the request.
INSTANTIATE_TEST_SUITE_P(
    Rules, ServeFixture,
    ::testing::Values(
        // The skeleton, however the root is asked for.
        ServeCase{"/", "/index.html", "text/html"}, ServeCase{"", "/index.html", "text/html"},
        ServeCase{"//", "/index.html", "text/html"},
        ServeCase{"index.html", "/index.html", "text/html"},
        // Then ".html", then "/index.html", then the skeleton.
        ServeCase{"/about", "/about.html", "text/html"},
        ServeCase{"/about/", "/about.html", "text/html"},
        ServeCase{"/docs", "/docs/index.html", "text/html"},
        ServeCase{"/docs/", "/docs/index.html", "text/html"},
        ServeCase{"/missing/tab", "/index.html", "text/html"},
        // Types by extension, except a binary signature (a PNG named .txt).
        ServeCase{"/assets/index-abc12345.js", "/assets/index-abc12345.js", "text/javascript"},
        ServeCase{"/assets/index-abc12345.css", "/assets/index-abc12345.css", "text/css"},
        ServeCase{"/a.svg", "/a.svg", "image/svg+xml"},
        ServeCase{"/read me.txt", "/read me.txt", "text/plain"},
        ServeCase{"/pixel.txt", "/pixel.txt", "image/png"},
        // Percent-decoding comes after the trailing "/" is cut and before the leading one.
        ServeCase{"/read%20me.txt", "/read me.txt", "text/plain"},
        ServeCase{"/%61bout", "/about.html", "text/html"},
        ServeCase{"/assets%2Findex-abc12345.js", "/assets/index-abc12345.js", "text/javascript"},
        ServeCase{"%2Fassets/index-abc12345.js", "/assets/index-abc12345.js", "text/javascript"},
        ServeCase{"/%2Fassets/index-abc12345.js", "/index.html", "text/html"},
        ServeCase{"/docs%2F", "/index.html", "text/html"},
        ServeCase{"/about%FF", "/index.html", "text/html"}),
    [](const auto& info) { return test::case_name(info.index, info.param.request); });

// When both "/x.html" and "/x/index.html" exist, "/x" is answered by the page, not the folder
// index.
TEST(ServeAsset, TriesHtmlBeforeFolderIndex) {
    const testing::MemoryTable table({testing::compressed("/index.html", "skeleton"),
                                      testing::compressed("/x.html", "page"),
                                      testing::compressed("/x/index.html", "folder")});
    Result<ServedAsset> served = serve_asset(table.assets(), "/x");
    ASSERT_TRUE(served.ok()) << served.error();
    EXPECT_EQ(served->path, "/x.html");
}

TEST(ServeAsset, LooksUpInvalidUtf8AsReplacementCharacters) {
    // "/caf%C3" decodes to "/caf" plus the replacement bytes, so a file stored under exactly that
    // name is found. Its name has no known extension, so its type is application/octet-stream.
    const testing::MemoryTable table({testing::compressed("/index.html", "skeleton"),
                                      testing::compressed("/caf\xEF\xBF\xBD", "bytes")});
    Result<ServedAsset> served = serve_asset(table.assets(), "/caf%C3");
    ASSERT_TRUE(served.ok()) << served.error();
    EXPECT_EQ(served->path, "/caf\xEF\xBF\xBD");
    EXPECT_EQ(served->mime_type, "application/octet-stream");
}

// Every fallback ends at "/index.html", so a table without it makes a missed request an error.
TEST(ServeAsset, FailsWithoutSkeleton) {
    const testing::MemoryTable table({testing::compressed("/other.html", "page")});
    Result<ServedAsset> served = serve_asset(table.assets(), "/missing");
    ASSERT_FALSE(served.ok());
    EXPECT_EQ(served.error(), "the embedded assets have no index.html");
}

TEST(ServeAsset, FailsOnDamagedStreams) {
    // 500 repeated bytes compress to a stream, and dropping its last byte leaves it cut short.
    testing::StoredFile truncated = testing::compressed("/index.html", std::string(500, 'x'));
    truncated.stored.pop_back();
    // Three bad streams stored as "/index.html": four 0xff bytes, the truncated stream, and a
    // whole stream followed by one extra zero byte.
    const std::vector<testing::StoredFile> damaged = {
        {"/index.html", {0xff, 0xff, 0xff, 0xff}},
        truncated,
        {"/index.html",
         [] {
             testing::StoredFile f = testing::compressed("/index.html", "x");
             f.stored.push_back(0);
             return f.stored;
         }()},
    };
    for (const testing::StoredFile& file : damaged) {
        // Each table holds only the damaged file, so serving "/" must decode it.
        const testing::MemoryTable table({file});
        Result<ServedAsset> served = serve_asset(table.assets(), "/");
        ASSERT_FALSE(served.ok());
        EXPECT_TRUE(served.error().starts_with("asset /index.html: corrupt Brotli stream"))
            << served.error();
    }
}

} // namespace
} // namespace ombrevia::assets

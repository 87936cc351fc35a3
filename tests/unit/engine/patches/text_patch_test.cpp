/*
 * Checks the text helpers used when patching files: plain substring replacement, CRLF folding,
 * debug-style quoting, and whole-file UTF-8 reads and writes inside a scratch folder.
 */
#include <gtest/gtest.h>

#include "engine/patches/text_patch.hpp"
#include "support/setup_fixtures.hpp"
#include "text/debug_quote.hpp"

using namespace ombrevia;
using ombrevia::test::ScratchFolder;

// Matching resumes after each replaced span. In "aaa", the "aa" at offset 0 becomes "b", and the
// single "a" left over cannot match, giving "ba". An empty anchor leaves the text unchanged, and a
// replacement that contains the anchor is not scanned again.
TEST(TextPatch, ReplacesEveryOccurrenceLeftToRightWithoutOverlaps) {
    struct Case {
        const char *text, *anchor, *replacement, *expected;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"a-b-a", "a", "xy", "xy-b-xy"},
             {"aaaa", "aa", "b", "bb"},
             {"aaa", "aa", "b", "ba"},
             {"abc", "zz", "y", "abc"},
             {"abc", "", "y", "abc"},
             {"x\ny\nx\ny", "x\ny", "x\ny\nx\ny", "x\ny\nx\ny\nx\ny\nx\ny"},
         })
        EXPECT_EQ(replace_all(c.text, c.anchor, c.replacement), c.expected) << c.text;
}

TEST(TextPatch, TurnsCrLfPairsIntoLineFeeds) {
    EXPECT_EQ(crlf_to_lf("a\r\nb\r\n"), "a\nb\n");
    // Only a carriage return followed directly by a line feed is folded; the lone "\r" after "a"
    // and the first "\r" of "\r\r\n" both survive.
    EXPECT_EQ(crlf_to_lf("a\rb\r\r\n\n"), "a\rb\r\n\n");
}

TEST(TextPatch, QuotesAndEscapesLikeADebugForm) {
    struct Case {
        std::string text, expected;
    };
    for (const Case& c : std::vector<Case>{
             {"C:\\Users\\me\\x.py", R"("C:\\Users\\me\\x.py")"},
             {"/tmp/a \"b\"/c", R"("/tmp/a \"b\"/c")"},
             {"tab\there\nnl", R"("tab\there\nnl")"},
             {std::string("nul\0esc\x1b", 8), R"("nul\0esc\u{1b}")"},
             {"über/日本", "\"über/日本\""},
             {"bad\xff\xfe", R"("bad\xFF\xFE")"},
         })
        EXPECT_EQ(debug_quoted(c.text), c.expected);
}

// A valid file comes back byte for byte, CRLF included, while a file with a byte that is not
// UTF-8, a missing path or a folder gives an empty result.
TEST(TextPatch, ReadsOnlyWholeUtf8Files) {
    ScratchFolder dir;
    const auto good = dir.path / "good.py";
    const auto bad = dir.path / "bad.py";
    test::write_file(good, "print('ü')\r\n");
    test::write_file(bad, "print('\xff')\n");
    EXPECT_EQ(read_utf8_text(good), "print('ü')\r\n");
    EXPECT_FALSE(read_utf8_text(bad));
    EXPECT_FALSE(read_utf8_text(dir.path / "missing.py"));
    EXPECT_FALSE(read_utf8_text(dir.path));
}

TEST(TextPatch, WritesWholeFilesAndReportsFailure) {
    ScratchFolder dir;
    const auto file = dir.path / "out.py";
    test::write_file(file, "a much longer old content\n");
    EXPECT_TRUE(write_text(file, "new"));
    EXPECT_EQ(test::read_file(file), "new");
    EXPECT_FALSE(write_text(dir.path / "no" / "such" / "folder.py", "x"));
}

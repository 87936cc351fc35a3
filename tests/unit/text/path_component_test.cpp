/*
 * Checks check_plain_file_name, which accepts a single file name only, and check_relative_folder,
 * which accepts relative paths without '..' components.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/path_component.hpp"

using namespace ombrevia;

TEST(PathComponent, PlainFileNames) {
    for (const char* ok : {"a.png", "model.final.safetensors", "...", "a b", "..a", "ü.png"})
        EXPECT_TRUE(check_plain_file_name(ok).ok()) << ok;
    // A name is refused if it has either slash, a drive prefix or a NUL byte, or if it is empty or
    // exactly '.' or '..'. The error repeats the name.
    for (const std::string& bad :
         std::vector<std::string>{"", ".", "..", "a/b", "/etc/passwd", "..\\x", "C:x.png", "C:\\x",
                                  "sub/", "\\\\server\\share", std::string("a\0b", 3)}) {
        auto checked = check_plain_file_name(bad);
        ASSERT_FALSE(checked.ok()) << bad;
        EXPECT_EQ(checked.error(), "Invalid file name: " + bad);
    }
}

TEST(PathComponent, RelativeFolders) {
    for (const char* ok :
         {"", "checkpoints", "animatediff_models", "a/b", "a\\b", "./a", "a//b", "..a/b.."})
        EXPECT_TRUE(check_relative_folder(ok).ok()) << ok;
    // Any '..' component is refused, though names that merely begin or end with dots pass. A
    // leading separator, a drive or a NUL byte is refused too.
    for (const std::string& bad :
         std::vector<std::string>{"/abs", "\\abs", "C:", "C:\\models", "a/../b", "..", "a\\..",
                                  "../x", std::string("a\0b", 3)})
        EXPECT_FALSE(check_relative_folder(bad).ok()) << bad;
}

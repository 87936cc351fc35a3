/*
 * Checks that format_float writes doubles in positional notation, with the shortest digits that
 * read back to the same value. It keeps ".0" on whole numbers and the sign of negative zero.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/json_describe.hpp"

using namespace ombrevia;

namespace {

TEST(JsonDescribe, FloatsInShortestPositionalForm) {
    EXPECT_EQ(format_float(5.0), "5.0");
    EXPECT_EQ(format_float(1.5), "1.5");
    EXPECT_EQ(format_float(-0.25), "-0.25");
    EXPECT_EQ(format_float(1e21), "1000000000000000000000.0");
    EXPECT_EQ(format_float(0.1), "0.1");
    // The shortest digits that read back the same, never the exact binary expansion.
    EXPECT_EQ(format_float(18446744073709551616.0), "18446744073709552000.0");
    EXPECT_EQ(format_float(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(format_float(1e-7), "0.0000001");
    EXPECT_EQ(format_float(-0.0), "-0.0");
    EXPECT_EQ(format_float(123456.789), "123456.789");
    // The smallest subnormal needs 323 zeros after the point, and the largest double has 309
    // integer digits, that is 17 plus 292.
    EXPECT_EQ(format_float(5e-324), "0." + std::string(323, '0') + "5");
    EXPECT_EQ(format_float(1.7976931348623157e308),
              "17976931348623157" + std::string(292, '0') + ".0");
}

} // namespace

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/known_folders.hpp"
#include "platform/port_owners.hpp"
#include "text/json_describe.hpp"

using namespace ombrevia;

namespace {

TEST(PortOwners, FindsSocketsByLocalPortOnly) {
    const char* table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n"
        "   0: 0100007F:1FFC 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
        "0 111 1 0000000000000000 100 0 0 10 0\n"
        "   1: 0100007F:9C40 0100007F:1FFC 01 00000000:00000000 00:00000000 00000000     0        "
        "0 222 1 0000000000000000 20 4 30 10 -1\n"
        "   2: 00000000:1FFC 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
        "0 333 1 0000000000000000 100 0 0 10 0\n"
        "garbage line\n";
    EXPECT_EQ(platform::socket_inodes_on_port(table, 8188), (std::vector<unsigned long>{111, 333}));
    EXPECT_TRUE(platform::socket_inodes_on_port(table, 8189).empty());
}

TEST(KnownFolders, DataHomeThenHome) {
    const char* old_xdg = std::getenv("XDG_DATA_HOME");
    const std::string saved_xdg = old_xdg ? old_xdg : "";
    ::setenv("XDG_DATA_HOME", "/tmp/xdg-here", 1);
    EXPECT_EQ(*platform::app_data_dir("com.tarvel.ombrevia"), "/tmp/xdg-here/com.tarvel.ombrevia");
    ::unsetenv("XDG_DATA_HOME");
    const std::string home = std::getenv("HOME");
    EXPECT_EQ(*platform::app_data_dir("com.tarvel.ombrevia"),
              std::filesystem::path(home) / ".local/share/com.tarvel.ombrevia");
    if (old_xdg)
        ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
}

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
    EXPECT_EQ(format_float(5e-324), "0." + std::string(323, '0') + "5");
    EXPECT_EQ(format_float(1.7976931348623157e308),
              "17976931348623157" + std::string(292, '0') + ".0");
}

} // namespace

/*
 * Checks two lookups against the inputs they read: socket inodes picked out of a socket table text
 * by their local port, and the data folder taken from XDG_DATA_HOME when it is set and from HOME
 * otherwise.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/known_folders.hpp"
#include "platform/port_owners.hpp"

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
    // Port 8188 is 1FFC in hex: rows 0 and 2 bind it locally, row 1 only has it as the remote end
    // and is left out, and the garbage line is skipped.
    EXPECT_EQ(platform::socket_inodes_on_port(table, 8188), (std::vector<unsigned long>{111, 333}));
    EXPECT_TRUE(platform::socket_inodes_on_port(table, 8189).empty());
}

TEST(KnownFolders, DataHomeThenHome) {
    const char* old_xdg = std::getenv("XDG_DATA_HOME");
    const std::string saved_xdg = old_xdg ? old_xdg : "";
    ::setenv("XDG_DATA_HOME", "/tmp/xdg-here", 1);
    EXPECT_EQ(*platform::app_data_dir("com.tarvel.ombrevia"), "/tmp/xdg-here/com.tarvel.ombrevia");
    ::unsetenv("XDG_DATA_HOME");
    // Assumes HOME is set in the environment the tests run in.
    const std::string home = std::getenv("HOME");
    EXPECT_EQ(*platform::app_data_dir("com.tarvel.ombrevia"),
              std::filesystem::path(home) / ".local/share/com.tarvel.ombrevia");
    // The variable is put back only if it was set before, so an unset one stays unset after the
    // test.
    if (old_xdg)
        ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
}

} // namespace

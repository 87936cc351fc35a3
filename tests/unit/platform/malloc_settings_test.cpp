#include <gtest/gtest.h>

#include <cstdlib>
#include <malloc.h>

#include "platform/malloc_settings.hpp"

namespace {

std::size_t mapped_bytes() {
    return mallinfo2().hblkhd;
}

// In a fresh process, whose heap has no free space of the size asked: once a larger mapped
// block was freed, the C library of its own would grow the heap for the next large blocks; with
// the setting each gets a mapping of its own, which goes back to the system when freed.
[[noreturn]] void check_blocks_after_a_larger_one(bool with_setting) {
    if (with_setting)
        ombrevia::platform::keep_large_blocks_mapped();
    volatile char* first = static_cast<char*>(std::malloc(24 << 20));
    first[0] = 1;
    std::free(const_cast<char*>(first));
    const std::size_t before = mapped_bytes();
    bool mapped = true;
    for (std::size_t size : {ombrevia::platform::kOwnMappingFrom, std::size_t{8} << 20}) {
        volatile char* block = static_cast<char*>(std::malloc(size));
        block[0] = 1;
        mapped = mapped && mapped_bytes() >= before + size;
        std::free(const_cast<char*>(block));
        mapped = mapped && mapped_bytes() == before;
    }
    std::exit(mapped ? 0 : 3);
}

class MallocSettings : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(MallocSettings, LargeBlocksStayMappedAfterALargerOneWasFreed) {
    EXPECT_EXIT(check_blocks_after_a_larger_one(true), ::testing::ExitedWithCode(0), "");
    // The check itself tells the two apart.
    EXPECT_EXIT(check_blocks_after_a_larger_one(false), ::testing::ExitedWithCode(3), "");
}

} // namespace

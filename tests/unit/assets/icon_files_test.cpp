/*
 * Checks the icon files in OMBREVIA_ICONS_DIR by their header bytes: PNG dimensions and RGBA
 * format, the ICO image count and size, the ICNS total length and first element, and that the
 * embedded window icon equals the raw RGBA file byte for byte.
 */
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "fixture_files.hpp"

extern const unsigned char assets_test_window_icon[];
extern const std::size_t assets_test_window_icon_size;

namespace ombrevia::assets {
namespace {

std::vector<unsigned char> icon(const std::string& name) {
    return testing::file_bytes(std::filesystem::path(OMBREVIA_ICONS_DIR) / name);
}

// Reads four bytes starting at at, most significant first: 00 00 00 80 gives 128.
std::uint32_t big_endian32(const std::vector<unsigned char>& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

TEST(IconFiles, PngsHaveTheirSizesAndAnAlphaChannel) {
    const std::pair<std::string, std::uint32_t> pngs[] = {
        {"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
    for (const auto& [name, side] : pngs) {
        const std::vector<unsigned char> png = icon(name);
        // PNG: an 8-byte signature and the IHDR chunk's length and type put width at 16, height at
        // 20, bit depth at 24 and colour type at 25, so 26 bytes are needed.
        ASSERT_GT(png.size(), 26u) << name;
        EXPECT_EQ(big_endian32(png, 16), side) << name;
        EXPECT_EQ(big_endian32(png, 20), side) << name;
        EXPECT_EQ(png[24], 8) << name; // bits per channel
        EXPECT_EQ(png[25], 6) << name; // RGBA
    }
}

TEST(IconFiles, IcoHoldsOne128PixelImageAt32Bits) {
    const std::vector<unsigned char> ico = icon("icon.ico");
    ASSERT_GT(ico.size(), 22u);
    // ICO: a 6-byte header with type at 2 and image count at 4, then the first 16-byte directory
    // entry at 6 with width, height and, at 12, bits per pixel; 22 bytes covers both.
    EXPECT_EQ(ico[2], 1); // icon, not cursor
    EXPECT_EQ(ico[4], 1); // one image
    EXPECT_EQ(ico[6], 128);
    EXPECT_EQ(ico[7], 128);
    EXPECT_EQ(ico[12], 32); // bits per pixel
}

TEST(IconFiles, IcnsLengthCoversTheWholeFile) {
    const std::vector<unsigned char> icns = icon("icon.icns");
    ASSERT_GT(icns.size(), 16u);
    EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
    // ICNS: the magic, then the file's total length as a big-endian 32-bit value, then the first
    // element's type at 8.
    EXPECT_EQ(big_endian32(icns, 4), icns.size());
    EXPECT_EQ(std::string(icns.begin() + 8, icns.begin() + 12), "ic07");
}

TEST(IconFiles, WindowIconIsEmbeddedAs128By128Rgba) {
    const std::vector<unsigned char> rgba = icon("window-icon.rgba");
    // 128 * 128 pixels * 4 bytes = 65536.
    EXPECT_EQ(rgba.size(), 65536u);
    ASSERT_EQ(assets_test_window_icon_size, rgba.size());
    EXPECT_EQ(std::vector<unsigned char>(assets_test_window_icon,
                                         assets_test_window_icon + assets_test_window_icon_size),
              rgba);
}

} // namespace
} // namespace ombrevia::assets

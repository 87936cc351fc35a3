#include "shell/window/window_icon.hpp"

#include <cstddef>

namespace ombrevia {
extern const unsigned char window_icon_rgba[];
extern const std::size_t window_icon_rgba_size;
} // namespace ombrevia

namespace ombrevia::shell {

namespace {
constexpr int kSide = 128;
constexpr int kStride = kSide * 4;
} // namespace

GdkPixbuf* window_icon() {
    if (window_icon_rgba_size != static_cast<std::size_t>(kStride) * kSide)
        return nullptr;
    // The bytes are static: the pixbuf borrows them.
    return gdk_pixbuf_new_from_data(window_icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, kSide, kSide,
                                    kStride, nullptr, nullptr);
}

} // namespace ombrevia::shell

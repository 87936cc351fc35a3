#pragma once
// The main window's icon: the 128 x 128 RGBA image stored in the executable.
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace ombrevia::shell {

// A new reference, or nullptr when the stored image is not 128 x 128 RGBA.
GdkPixbuf* window_icon();

} // namespace ombrevia::shell

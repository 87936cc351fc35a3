#pragma once
// What happens to a window, as the window-event listeners hear it.
#include <functional>
#include <string_view>

namespace ombrevia::shell {

enum class WindowEvent { CloseRequested, Focused, Unfocused, Destroyed };

using WindowEventListener = std::function<void(std::string_view label, WindowEvent event)>;

} // namespace ombrevia::shell

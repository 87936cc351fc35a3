#pragma once
// Opens an address with the program the desktop has chosen for its scheme (GIO's default
// handler, set by the mimeapps lists), without waiting on the main thread.
#include <functional>
#include <string>

#include "base/result.hpp"

namespace ombrevia::shell {

// Main thread; done is called there once the handler was started or could not be.
void open_with_default_handler(const std::string& address, std::function<void(Result<void>)> done);

} // namespace ombrevia::shell

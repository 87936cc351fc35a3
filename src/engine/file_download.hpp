#pragma once
// Fetches one address into a file, following redirects; for the engine and extension archives.
// Blocking, with no limit on the duration.
#include <filesystem>
#include <string>

#include "lib/result.hpp"

namespace ombrevia {

// The body lands in a side file that is renamed into place only when it arrived whole, so an
// interrupted transfer never leaves a truncated archive under the real name. Fails with the
// client's error text (an HTTP error status included).
Result<void> download_to_file(const std::string& url, const std::filesystem::path& target);

} // namespace ombrevia

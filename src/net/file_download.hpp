#pragma once
// Fetches one address into a file, following up to 10 redirects; for the engine and extension
// archives. Blocking, with no limit on the whole duration; the limits are those of a model
// download (30 s to connect, 30 s at most without data once the answer's head arrived).
#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "net/download_stream.hpp"

namespace ombrevia {

class PartialFiles;

// The body lands in a partial file beside the target (noted in live, so the end of the program
// removes it) that is renamed into place only when it arrived whole, so an interrupted transfer
// never leaves a truncated archive under the real name. What killed runs left in the target's
// folder is swept first. Fails with curl's own error text (an HTTP error status from 400 up
// included), when the body is not the length its answer announced, or with the read time-out
// text when data stopped coming. Only tests shorten the limits.
Result<void> download_to_file(const std::string& url, const std::filesystem::path& target,
                              PartialFiles& live, const DownloadLimits& limits = {});
// The same with a partial file that only the sweep of a later run removes if this one is cut
// short.
Result<void> download_to_file(const std::string& url, const std::filesystem::path& target,
                              const DownloadLimits& limits = {});

} // namespace ombrevia

#include "net/file_download.hpp"

#include "files/partial_file.hpp"
#include "files/partial_sweep.hpp"
#include "net/download_stream.hpp"

namespace ombrevia {

namespace fs = std::filesystem;

namespace {

// Archives are fetched without a user agent and fail with curl's own texts; a stalled one gives
// up as a model download does.
DownloadOptions archive_download(const DownloadLimits& limits) {
    return {.limits = limits, .user_agent = std::nullopt, .wording = DownloadWording::ClientOwn};
}

Result<void> fetch(const std::string& url, const fs::path& target, PartialFiles* live,
                   const DownloadLimits& limits) {
    sweep_partial_files(target.parent_path());
    auto file =
        live ? PartialFile::create_beside(target, *live) : PartialFile::create_beside(target);
    if (!file)
        return Err{file.error()};
    const BodyReceiver receiver{[](std::uint64_t) { return Result<void>{}; },
                                [&](std::string_view block) { return file->append(block); }};
    // On any failure the partial file goes with `file`.
    if (auto streamed = stream_download(url, archive_download(limits), receiver); !streamed)
        return streamed;
    return file->commit();
}

} // namespace

Result<void> download_to_file(const std::string& url, const fs::path& target, PartialFiles& live,
                              const DownloadLimits& limits) {
    return fetch(url, target, &live, limits);
}

Result<void> download_to_file(const std::string& url, const fs::path& target,
                              const DownloadLimits& limits) {
    return fetch(url, target, nullptr, limits);
}

} // namespace ombrevia

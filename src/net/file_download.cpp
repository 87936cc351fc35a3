#include "net/file_download.hpp"

#include "files/partial_file.hpp"
#include "files/partial_sweep.hpp"
#include "net/download_stream.hpp"

namespace ombrevia {

namespace fs = std::filesystem;

namespace {

// Archives have always been fetched without a time limit or a user agent, and fail with curl's
// own texts.
constexpr DownloadOptions kArchiveDownload{
    .limits = {.connect = std::nullopt, .read = std::nullopt},
    .user_agent = std::nullopt,
    .wording = DownloadWording::ClientOwn,
};

Result<void> fetch(const std::string& url, const fs::path& target, PartialFiles* live) {
    sweep_partial_files(target.parent_path());
    auto file =
        live ? PartialFile::create_beside(target, *live) : PartialFile::create_beside(target);
    if (!file)
        return Err{file.error()};
    const BodyReceiver receiver{[](std::uint64_t) { return Result<void>{}; },
                                [&](std::string_view block) { return file->append(block); }};
    // On any failure the partial file goes with `file`.
    if (auto streamed = stream_download(url, kArchiveDownload, receiver); !streamed)
        return streamed;
    return file->commit();
}

} // namespace

Result<void> download_to_file(const std::string& url, const fs::path& target, PartialFiles& live) {
    return fetch(url, target, &live);
}

Result<void> download_to_file(const std::string& url, const fs::path& target) {
    return fetch(url, target, nullptr);
}

} // namespace ombrevia

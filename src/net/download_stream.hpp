#pragma once
// One GET whose body is handed over block by block as it arrives, never held whole. Blocking:
// run it on a thread that may wait.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ombrevia {

struct DownloadLimits {
    std::chrono::milliseconds connect{30'000};
    // Each wait for the next data of the body; the wait for the answer's head has no limit.
    // Only tests shorten it.
    std::chrono::milliseconds read{30'000};
};

// The client hands the body over in small deliveries; they are gathered into blocks of this
// size, each written with one call and counted as one piece.
inline constexpr std::size_t kDownloadBlockSize = 65'536;

inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

struct BodyReceiver {
    // The head of a 2xx answer arrived; total is its announced length, 0 for none.
    std::function<Result<void>(std::uint64_t total)> begin;
    // The next block of the body; the last one may be shorter.
    std::function<Result<void>(std::string_view block)> block;
};

// Ok once the whole body went to the receiver. Fails with the receiver's own error, with
// "Download failed with status: ..." for an answer outside 2xx (nothing received), with the
// read time-out text, or with the client's error text.
Result<void> stream_download(const std::string& url, const DownloadLimits& limits,
                             const BodyReceiver& receiver);

// "{kind} for url ({url}): {detail}" in the wording of the engine requests' errors.
std::string download_error_text(int curl_code, bool head_arrived, long redirects,
                                std::string_view url, std::string_view detail);

} // namespace ombrevia

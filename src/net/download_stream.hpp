#pragma once
// One GET whose body is handed over block by block as it arrives, never held whole. Blocking:
// run it on a thread that may wait.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ombrevia {

// The client hands the body over in small deliveries; they are gathered into blocks of this
// size, each written with one call and counted as one piece.
inline constexpr std::size_t kDownloadBlockSize = 65'536;

inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

struct DownloadLimits {
    // None: curl's own default (300 s).
    std::optional<std::chrono::milliseconds> connect{30'000};
    // Each wait for the next data of the body; the wait for the answer's head has no limit.
    // None: no limit at all. Only tests shorten it.
    std::optional<std::chrono::milliseconds> read{30'000};
};

enum class DownloadWording {
    // "{kind} for url ({url}): {detail}" for the client's failures, "Download failed with
    // status: ..." for an answer outside 2xx; the address is used as passed.
    Described,
    // curl's own text alone, for an error status (400 and up) too; curl reads the address its
    // own way (taking one without a scheme for http).
    ClientOwn,
};

struct DownloadOptions {
    DownloadLimits limits;
    std::optional<std::string_view> user_agent = kBrowserUserAgent;
    DownloadWording wording = DownloadWording::Described;
};

struct BodyReceiver {
    // The head of the answer to keep arrived (a 2xx one; any under 400 when curl's own
    // wording is chosen); total is its announced length, 0 for none.
    std::function<Result<void>(std::uint64_t total)> begin;
    // The next block of the body; the last one may be shorter.
    std::function<Result<void>(std::string_view block)> block;
};

// Ok once the whole body went to the receiver. Fails with the receiver's own error, with the
// read time-out text, with a fault of the announced length, or as options.wording says.
Result<void> stream_download(const std::string& url, const DownloadOptions& options,
                             const BodyReceiver& receiver);

} // namespace ombrevia

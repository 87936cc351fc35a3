#include "net/download_stream.hpp"

#include <charconv>
#include <memory>
#include <optional>
#include <vector>

#include "net/curl_handle.hpp"
#include "net/final_head.hpp"
#include "text/reason_phrase.hpp"

namespace ombrevia {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kReadTimeoutText =
    "Download read timeout: No data received for 30 seconds.";
constexpr std::string_view kConflictingLengthText =
    "Download failed: the server announced conflicting lengths";
constexpr std::string_view kInvalidLengthText =
    "Download failed: the server announced an invalid length";

// What the Content-Length headers of an answer say together: each header may list values
// ("8, 8"); identical ones are one length, different ones make the answer's end unknowable.
struct AnnouncedLength {
    std::optional<std::uint64_t> length;
    std::optional<std::string_view> fault;
};

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

AnnouncedLength announced_length(const std::vector<std::string>& headers) {
    AnnouncedLength out;
    for (std::string_view rest : headers) {
        for (;;) {
            const auto comma = rest.find(',');
            const std::string_view item = trimmed(rest.substr(0, comma));
            std::uint64_t value = 0;
            const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
            if (item.empty() || ec != std::errc() || end != item.data() + item.size())
                return {std::nullopt, kInvalidLengthText};
            if (out.length && *out.length != value)
                return {std::nullopt, kConflictingLengthText};
            out.length = value;
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return out;
}

// Filled by curl's callbacks while the transfer runs.
struct Transfer {
    CURL* handle = nullptr;
    const BodyReceiver* receiver = nullptr;
    std::optional<std::chrono::milliseconds> read_limit;
    bool status_checked = true; // false: curl refuses an error status itself
    FinalHead heads;
    std::vector<std::string> lengths; // the Content-Length values of the head being read
    bool head_arrived = false;        // the head of the final answer
    std::uint64_t announced = 0;      // 0: no length
    std::uint64_t received = 0;
    Clock::time_point last_data{};
    std::optional<std::string> failure; // our own reason to stop, ahead of curl's code
    std::vector<char> block;
    std::size_t filled = 0;
};

Result<void> hand_over_block(Transfer& t) {
    if (t.filled == 0)
        return {};
    auto handed = t.receiver->block(std::string_view(t.block.data(), t.filled));
    t.filled = 0;
    return handed;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    constexpr std::string_view kLength = "content-length:";
    if (line.starts_with("HTTP/"))
        t.lengths.clear();
    else if (line.size() >= kLength.size() &&
             curl_strnequal(line.data(), kLength.data(), kLength.size()))
        t.lengths.emplace_back(line.substr(kLength.size()));
    if (!t.heads.ended_by(line, t.handle))
        return line.size();
    long code = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &code);
    t.head_arrived = true;
    t.last_data = Clock::now();
    if (t.status_checked && code > 299) {
        t.failure = "Download failed with status: " + status_line_text(static_cast<int>(code));
        return 0;
    }
    // The client takes one of several lengths and ends the body there: an answer that
    // announces two is refused before any of it is kept.
    const AnnouncedLength length = announced_length(t.lengths);
    if (length.fault) {
        t.failure = std::string(*length.fault);
        return 0;
    }
    // A 304 announces the length of a body that it does not carry.
    t.announced = code == 304 ? 0 : length.length.value_or(0);
    if (auto begun = t.receiver->begin(t.announced); !begun) {
        t.failure = begun.error();
        return 0;
    }
    return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    t.last_data = Clock::now();
    t.received += length;
    std::string_view rest(data, length);
    while (!rest.empty()) {
        const size_t take = std::min(rest.size(), t.block.size() - t.filled);
        std::copy_n(rest.data(), take, t.block.data() + t.filled);
        t.filled += take;
        rest.remove_prefix(take);
        if (t.filled == t.block.size()) {
            if (auto handed = hand_over_block(t); !handed) {
                t.failure = handed.error();
                return 0;
            }
        }
    }
    return length;
}

// Called often while data flows and about once a second while it does not.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.failure)
        return 1;
    if (!t.read_limit || !t.head_arrived || Clock::now() - t.last_data < *t.read_limit)
        return 0;
    t.failure = std::string(kReadTimeoutText);
    return 1;
}

} // namespace

Result<void> stream_download(const std::string& url, const DownloadOptions& options,
                             const BodyReceiver& receiver) {
    auto handle = CurlHandle::open({.redirects = 10, .connect_limit = options.limits.connect});
    if (!handle)
        return Err{handle.error()};
    CURL* h = handle->get();
    const bool described = options.wording == DownloadWording::Described;

    Transfer t;
    t.handle = h;
    t.receiver = &receiver;
    t.read_limit = options.limits.read;
    t.status_checked = described;
    t.block.resize(kDownloadBlockSize);

    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(nullptr, &curl_url_cleanup);
    if (described) {
        // Parsed as given: without this curl would guess "http://" for a text with no scheme.
        parsed.reset(curl_url());
        if (!parsed)
            return Err{http_error_text(HttpErrorKind::Builder, "")};
        if (const CURLUcode bad = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0))
            return Err{http_error_text(HttpErrorKind::Builder, url) + ": " +
                       curl_url_strerror(bad)};
        curl_easy_setopt(h, CURLOPT_CURLU, parsed.get());
    } else {
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    }
    if (options.user_agent)
        curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(*options.user_agent).c_str());
    // A proxy tunnel's own "200 Connection established" is not the answer.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

    const CURLcode code = handle->perform();
    if (t.failure)
        return Err{*t.failure};
    if (code != CURLE_OK && !described)
        return Err{handle->detail(code)};
    if (code != CURLE_OK)
        return Err{handle->failure_text(code, t.head_arrived, handle->effective_url(url)) + ": " +
                   handle->detail(code)};
    if (!t.head_arrived) {
        // A redirect that curl did not follow after all ends here as the answer.
        return Err{"Download failed with status: " +
                   status_line_text(static_cast<int>(handle->status()))};
    }
    // A chunked body that carries a length as well ends where its chunks end, not there.
    if (t.announced > 0 && t.received != t.announced)
        return Err{"Download failed: the body has " + std::to_string(t.received) +
                   " bytes, not the announced " + std::to_string(t.announced)};
    return hand_over_block(t);
}

} // namespace ombrevia

/*
 * Downloads one URL with libcurl into a side file beside the target, then renames it over the
 * target. A write callback streams the body through a Sink that records the errno of a failed
 * write. After the transfer the file is closed, and a curl failure, write error or close failure
 * removes the side file and reports the most specific error text.
 */
#include "engine/file_download.hpp"

#include <cerrno>
#include <cstdio>
#include <curl/curl.h>
#include <memory>
#include <unistd.h>

#include "platform/os_error.hpp"

namespace ombrevia {

namespace fs = std::filesystem;

namespace {

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

struct Sink {
    std::FILE* file;
    int error = 0;
};

// Returning fewer bytes than were given makes curl abort with a write error, and the saved errno
// lets the caller report the disk failure instead.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (std::fwrite(data, 1, n, sink->file) != n) {
        sink->error = errno;
        return 0;
    }
    return n;
}

// Unique per process and transfer, so two downloads of one archive do not share a side file.
fs::path side_file(const fs::path& target, const void* transfer) {
    char tag[64];
    std::snprintf(tag, sizeof tag, ".part-%ld-%p", static_cast<long>(::getpid()), transfer);
    fs::path side = target;
    side += tag;
    return side;
}

} // namespace

Result<void> download_to_file(const std::string& url, const fs::path& target) {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return Err{"could not create the HTTP client"};
    const fs::path part = side_file(target, curl.get());
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(part.c_str(), "wb"));
    if (!file)
        return Err{platform::os_error_text(errno)};

    Sink sink{file.get()};
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Only http and https are allowed, for the first request and for every redirect.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    // An HTTP status of 400 or above becomes a curl failure, so an error page is never kept as the
    // file.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    const CURLcode code = curl_easy_perform(c);

    // fclose flushes buffered data and can itself fail, so it is checked; release keeps FileCloser
    // from closing the file twice.
    const bool closed = std::fclose(file.release()) == 0;
    std::error_code ec;
    if (code != CURLE_OK || !closed) {
        fs::remove(part, ec);
        // The write errno wins, then a close failure after a good transfer, then curl's detailed
        // buffer, else its generic text.
        if (sink.error)
            return Err{platform::os_error_text(sink.error)};
        if (code == CURLE_OK)
            return Err{"could not write " + target.string()};
        return Err{*error ? std::string(error) : std::string(curl_easy_strerror(code))};
    }
    fs::rename(part, target, ec);
    if (ec) {
        // The rename's error is kept before ec is reused by the remove.
        const int failure = ec.value();
        fs::remove(part, ec);
        return Err{platform::os_error_text(failure)};
    }
    return {};
}

} // namespace ombrevia

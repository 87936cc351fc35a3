#include "net/file_download.hpp"

#include <curl/curl.h>
#include <memory>
#include <optional>

#include "files/partial_file.hpp"
#include "files/partial_sweep.hpp"

namespace ombrevia {

namespace fs = std::filesystem;

namespace {

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct Sink {
    PartialFile& file;
    std::optional<std::string> error;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (auto written = sink->file.append(std::string_view(data, n)); !written) {
        sink->error = written.error();
        return 0;
    }
    return n;
}

Result<void> fetch(const std::string& url, const fs::path& target, PartialFiles* live) {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return Err{"could not create the HTTP client"};
    sweep_partial_files(target.parent_path());
    auto file =
        live ? PartialFile::create_beside(target, *live) : PartialFile::create_beside(target);
    if (!file)
        return Err{file.error()};

    Sink sink{*file, std::nullopt};
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    const CURLcode code = curl_easy_perform(c);
    // On any failure the partial file goes with `file`.
    if (sink.error)
        return Err{*sink.error};
    if (code != CURLE_OK)
        return Err{*error ? std::string(error) : std::string(curl_easy_strerror(code))};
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

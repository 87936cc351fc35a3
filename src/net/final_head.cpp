#include "net/final_head.hpp"

namespace ombrevia {

bool FinalHead::ended_by(std::string_view line, CURL* handle) {
    constexpr std::string_view kLocation = "location:";
    if (line.starts_with("HTTP/")) {
        location_ = false;
        return false;
    }
    if (line.size() >= kLocation.size() &&
        curl_strnequal(line.data(), kLocation.data(), kLocation.size())) {
        // curl goes nowhere on an empty one.
        if (line.find_first_not_of(" \t\r\n", kLocation.size()) != std::string_view::npos)
            location_ = true;
        return false;
    }
    if (line != "\r\n" && line != "\n")
        return false;
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    // curl follows every 3xx that names a place.
    return code >= 200 && !(code >= 300 && code < 400 && location_);
}

} // namespace ombrevia

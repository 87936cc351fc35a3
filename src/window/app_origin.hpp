#pragma once
// Where the page comes from: the asset scheme in release builds, the development server in
// development builds. The window may show nothing else, and only this origin may invoke.
#include <string>
#include <string_view>

namespace ombrevia::shell {

inline constexpr std::string_view kAssetScheme = "ombrevia";
inline constexpr std::string_view kAssetOrigin = "ombrevia://localhost";

// The origin the main window's page belongs to, without a trailing "/".
std::string_view page_origin();

// The first address the window opens.
std::string start_url();

// True when uri lies inside origin: same scheme, host and port, then end, "/", "?" or "#".
bool is_inside_origin(std::string_view uri, std::string_view origin);

inline bool is_page_uri(std::string_view uri) {
    return is_inside_origin(uri, page_origin());
}

} // namespace ombrevia::shell

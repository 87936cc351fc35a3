/*
 * Resolves the page's origin, the first address the window opens, and whether a URI lies inside an
 * origin. Release builds use the asset origin, and development builds use the development server's
 * URL with its trailing slashes removed.
 */
#include "window/app_origin.hpp"

#include "config/descriptor.hpp"

namespace ombrevia::shell {

namespace {

std::string_view without_trailing_slash(std::string_view url) {
    while (!url.empty() && url.back() == '/')
        url.remove_suffix(1);
    return url;
}

} // namespace

std::string_view page_origin() {
#ifdef OMBREVIA_DEV_SERVER
    return without_trailing_slash(descriptor::dev_url);
#else
    return kAssetOrigin;
#endif
}

std::string start_url() {
#ifdef OMBREVIA_DEV_SERVER
    // The development server answers its own root; the page name is a release-build table entry.
    return std::string(page_origin()) + "/";
#else
    std::string_view page = descriptor::window_page;
    // Leading slashes are stripped so the joined address has a single "/" after the origin.
    while (!page.empty() && page.front() == '/')
        page.remove_prefix(1);
    return std::string(page_origin()) + "/" + std::string(page);
#endif
}

bool is_inside_origin(std::string_view uri, std::string_view origin) {
    origin = without_trailing_slash(origin);
    // An empty origin is refused because otherwise every URI would match its zero characters.
    if (origin.empty() || uri.size() < origin.size())
        return false;
    // Scheme and host compare case-insensitively; WebKit hands them lower-cased anyway.
    for (std::size_t i = 0; i < origin.size(); ++i) {
        char a = uri[i], b = origin[i];
        // Only ASCII letters are folded to lower case; other bytes must match exactly.
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    if (uri.size() == origin.size())
        return true;
    char next = uri[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

} // namespace ombrevia::shell

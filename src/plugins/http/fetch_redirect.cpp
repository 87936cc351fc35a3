/*
 * Builds the request for the next hop of a redirect chain: the method may turn into GET, dropping
 * the body and its Content- headers, and credential headers go whenever the origin changes, with
 * header names compared without regard to case.
 */
#include "plugins/http/fetch_redirect.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "permissions/url_pattern.hpp"

namespace ombrevia::plugins {

namespace {

bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

template <std::size_t N>
void drop_headers(HeaderList& headers, const std::array<std::string_view, N>& names) {
    std::erase_if(headers, [&](const auto& header) {
        return std::ranges::any_of(names, [&](auto name) { return same_name(header.first, name); });
    });
}

// Origins count as different when either URL fails to parse or when scheme, host or port differ,
// so an unparseable URL always drops the credentials.
bool same_origin(std::string_view a, std::string_view b) {
    auto from = acl::parse_url(a);
    auto to = acl::parse_url(b);
    return from && to && from->scheme == to->scheme && from->host == to->host &&
           from->port == to->port;
}

constexpr std::array<std::string_view, 5> kBodyHeaders = {
    "Content-Type", "Content-Length", "Content-Encoding", "Content-Language", "Content-Location"};
constexpr std::array<std::string_view, 3> kCredentialHeaders = {"Authorization", "Cookie",
                                                                "Proxy-Authorization"};

} // namespace

bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

FetchRequest redirected_request(const FetchRequest& previous, long status, std::string target) {
    FetchRequest next = previous;
    next.url = std::move(target);
    // Example: a PUT answered 303 becomes GET, a PUT answered 301 stays PUT, and a POST answered
    // 307 keeps its body.
    const bool to_get = (status == 303 && previous.method != "GET" && previous.method != "HEAD") ||
                        ((status == 301 || status == 302) && previous.method == "POST");
    if (to_get) {
        next.method = "GET";
        next.body.reset();
        drop_headers(next.headers, kBodyHeaders);
    }
    // Compares against the previous hop's URL, so a chain that leaves an origin and comes back has
    // already lost its credentials.
    if (!same_origin(previous.url, next.url))
        drop_headers(next.headers, kCredentialHeaders);
    return next;
}

} // namespace ombrevia::plugins

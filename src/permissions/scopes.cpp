/*
 * Builds the two allow lists of URL patterns and checks a URL against them. make_scopes fixes
 * every entry once from the configured addresses. Each check passes when any pattern of its list
 * matches, and otherwise returns an error text that names the URL.
 */
#include "permissions/scopes.hpp"

#include <algorithm>

namespace ombrevia::acl {

namespace {

// An origin plus "/*"; keeps only scheme, host and port of what is configured.
std::string origin_pattern(const std::string& address) {
    auto parsed = parse_url(address);
    if (!parsed || !parsed->has_authority)
        return address + "/*";
    return parsed->scheme + "://" + parsed->host +
           (parsed->port.empty() ? "" : ":" + parsed->port) + "/*";
}

bool any_matches(const std::vector<UrlPattern>& patterns, std::string_view url) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const UrlPattern& p) { return p.matches(url); });
}

} // namespace

Scopes make_scopes(const OutsideAddresses& addresses) {
    Scopes scopes;
    scopes.http_allow.emplace_back("http://localhost:8188/*");
    scopes.http_allow.emplace_back(origin_pattern(addresses.model_catalogue));
    scopes.http_allow.emplace_back(origin_pattern(addresses.model_hub));
    // The opener accepts any mail or phone link and any web address, whatever its host.
    for (const char* p : {"mailto:*", "tel:*", "http://*", "https://*"})
        scopes.opener_allow.emplace_back(p);
    return scopes;
}

Result<void> check_http_url(const Scopes& scopes, std::string_view url) {
    if (any_matches(scopes.http_allow, url))
        return {};
    return Err{"url not allowed on the configured scope: " + std::string(url)};
}

Result<void> check_open_url(const Scopes& scopes, std::string_view url) {
    if (any_matches(scopes.opener_allow, url))
        return {};
    return Err{"Not allowed to open url " + std::string(url)};
}

} // namespace ombrevia::acl

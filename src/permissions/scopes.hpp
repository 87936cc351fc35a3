#pragma once
// Where the page's HTTP requests may go and which addresses the opener may open.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/outside_addresses.hpp"
#include "permissions/url_pattern.hpp"

namespace ombrevia::acl {

struct Scopes {
    std::vector<UrlPattern> http_allow;
    std::vector<UrlPattern> opener_allow;
};

// The engine as http://localhost:8188/*, then the catalogue's and the hub's origins.
Scopes make_scopes(const OutsideAddresses& addresses);

Result<void> check_http_url(const Scopes& scopes, std::string_view url);
Result<void> check_open_url(const Scopes& scopes, std::string_view url);

} // namespace ombrevia::acl

#pragma once
// The request that follows a redirection, with the method rules of the page's own fetch:
// 303 turns into GET (HEAD stays HEAD), 301 and 302 turn a POST into GET, 307 and 308 keep
// method and body.
#include <string>

#include "plugins/http/fetch_request.hpp"

namespace ombrevia::plugins {

// 301, 302, 303, 307 and 308: the answers that are followed when they name a target.
bool is_followed_redirect(long status);

// The next request to `target` (absolute). A body dropped takes its describing headers with
// it, and a change of origin drops the credentials.
FetchRequest redirected_request(const FetchRequest& previous, long status, std::string target);

} // namespace ombrevia::plugins

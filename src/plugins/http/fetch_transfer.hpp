#pragma once
// Performs one request of the HTTP plug-in with libcurl: http and https only, compressed
// answers decoded, redirections followed (at most 10) only to targets the allow-list admits.
// Blocking: call it from a thread that may wait.
#include "base/result.hpp"
#include "permissions/scopes.hpp"
#include "plugins/http/fetch_request.hpp"

namespace ombrevia::plugins {

// Fails with the client's error text when no answer arrived whole, and with the allow-list's
// refusal when a redirection leads outside it. With maxRedirections 0 a redirection is the
// answer.
Result<FetchResponse> perform_fetch(const FetchRequest& request, const acl::Scopes& scopes);

} // namespace ombrevia::plugins

#pragma once
// Performs one request of the HTTP plug-in with libcurl: redirections followed, http and https
// only, compressed answers decoded. Blocking: call it from a thread that may wait.
#include "lib/plugins/fetch_request.hpp"
#include "lib/result.hpp"

namespace ombrevia::plugins {

// Fails with the client's error text when no answer arrived whole.
Result<FetchResponse> perform_fetch(const FetchRequest& request);

} // namespace ombrevia::plugins

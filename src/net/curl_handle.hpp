#pragma once
// One curl client for one exchange (a handle of its own: no connection outlives it), set up the
// way every exchange of the program is: no signals, an error buffer, http and https only, for
// redirects too, and the caller's choice of redirects, connect limit and proxy.
#include <chrono>
#include <curl/curl.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "net/http_error_text.hpp"

namespace ombrevia {

struct CurlSetup {
    // At most this many redirects followed by curl itself; 0: none, a redirect is the answer.
    long redirects = 10;
    // None: curl's own default (300 s).
    std::optional<std::chrono::milliseconds> connect_limit = std::nullopt;
    // False: straight to the server, whatever proxy the environment names.
    bool use_proxy = true;
};

// Which client failure a curl code is: Body once the final answer's head arrived, Builder for
// an address the client cannot use, Redirect for a redirect it cannot follow, else Request.
HttpErrorKind failure_kind(CURLcode code, bool head_arrived, long redirects);

class CurlHandle {
  public:
    // Fails with the client's builder text when curl cannot start or make a handle.
    static Result<CurlHandle> open(const CurlSetup& setup);
    CurlHandle(CurlHandle&&) noexcept;
    CurlHandle& operator=(CurlHandle&&) noexcept;
    ~CurlHandle();

    CURL* get() const;
    // Each delivery of the body is appended to out, which must outlive the transfer. With a
    // limit, the delivery that would take out past it ends the transfer (CURLE_WRITE_ERROR)
    // and body_over_limit() tells so afterwards.
    void collect_body(std::string& out, std::optional<std::size_t> limit = std::nullopt);
    bool body_over_limit() const;
    // Request header lines, kept for as long as the handle.
    void send_headers(const std::vector<std::string>& lines);
    CURLcode perform();

    long status() const;
    // Where the exchange ended up; fallback when curl cannot tell.
    std::string_view effective_url(std::string_view fallback) const;
    // curl's own words for a failure: what it wrote to the error buffer, else the code's text.
    std::string detail(CURLcode code) const;
    // "{kind} for url ({url})", the kind as failure_kind says.
    std::string failure_text(CURLcode code, bool head_arrived, std::string_view url) const;

  private:
    struct State;
    explicit CurlHandle(std::unique_ptr<State> state);

    // On the heap, so the error buffer that curl writes to stays put when the handle moves.
    std::unique_ptr<State> state_;
};

} // namespace ombrevia

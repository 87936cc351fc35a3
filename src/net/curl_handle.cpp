/*
 * Wraps a libcurl easy handle, its header list, error buffer and body sink in one heap State. open
 * applies the options every exchange shares. Callers then choose body collection and headers, call
 * perform, and read the status, final address and failure texts. failure_kind sorts curl codes
 * into the kinds that http_error_text words.
 */
#include "net/curl_handle.hpp"

#include <algorithm>

namespace ombrevia {

namespace {

// A function-local static is initialized once, even across threads. A failed init is remembered,
// so every later open fails with the builder text.
bool curl_ready() {
    // curl_global_init is not safe to race with first use on every build; do it once.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

} // namespace

struct CurlHandle::State {
    struct Body {
        std::string* out = nullptr;
        std::optional<std::size_t> limit;
        bool over_limit = false;
    };
    // The room left is limit minus the current size, clamped at zero so the subtraction never
    // wraps. For example, with a limit of 100 and 90 bytes held, a 20-byte delivery exceeds the 10
    // left and is refused whole. Returning CURL_WRITEFUNC_ERROR makes curl stop the transfer. A
    // delivery that exactly fills the limit is kept.
    static size_t append_body(char* data, size_t size, size_t count, void* user) {
        auto& body = *static_cast<Body*>(user);
        const size_t bytes = size * count;
        if (body.limit && bytes > *body.limit - std::min(*body.limit, body.out->size())) {
            body.over_limit = true;
            return CURL_WRITEFUNC_ERROR;
        }
        body.out->append(data, bytes);
        return bytes;
    }

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl{nullptr, &curl_easy_cleanup};
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers{nullptr,
                                                                        &curl_slist_free_all};
    // The buffer starts zeroed so that detail can tell whether curl wrote anything into it.
    char error[CURL_ERROR_SIZE] = {};
    Body body;
};

// An arrived head outranks any code. An unsupported scheme with no redirects yet belongs to the
// given address itself, so it is Builder. After a redirect, for example to an ftp address, the
// same code becomes Redirect.
HttpErrorKind failure_kind(CURLcode code, bool head_arrived, long redirects) {
    if (head_arrived)
        return HttpErrorKind::Body;
    if (code == CURLE_URL_MALFORMAT || (code == CURLE_UNSUPPORTED_PROTOCOL && redirects == 0))
        return HttpErrorKind::Builder;
    if (code == CURLE_TOO_MANY_REDIRECTS || code == CURLE_UNSUPPORTED_PROTOCOL)
        return HttpErrorKind::Redirect;
    return HttpErrorKind::Request;
}

Result<CurlHandle> CurlHandle::open(const CurlSetup& setup) {
    if (!curl_ready())
        return Err{http_error_text(HttpErrorKind::Builder, "")};
    auto state = std::make_unique<State>();
    state->curl.reset(curl_easy_init());
    if (!state->curl)
        return Err{http_error_text(HttpErrorKind::Builder, "")};
    CURL* h = state->curl.get();
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, state->error);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // With 0 redirects, following stays off, so a 3xx is returned as the answer itself.
    if (setup.redirects > 0) {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, setup.redirects);
    }
    if (setup.connect_limit)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(setup.connect_limit->count()));
    // The pattern "*" bypasses proxies for every host.
    if (!setup.use_proxy)
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    return CurlHandle(std::move(state));
}

CurlHandle::CurlHandle(std::unique_ptr<State> state) : state_(std::move(state)) {}
CurlHandle::CurlHandle(CurlHandle&&) noexcept = default;
CurlHandle& CurlHandle::operator=(CurlHandle&&) noexcept = default;
CurlHandle::~CurlHandle() = default;

CURL* CurlHandle::get() const {
    return state_->curl.get();
}

void CurlHandle::collect_body(std::string& out, std::optional<std::size_t> limit) {
    // over_limit is cleared on each call. The Body lives in the heap State, so the pointer given
    // to curl survives moves of the handle.
    state_->body = {&out, limit, false};
    curl_easy_setopt(get(), CURLOPT_WRITEFUNCTION, &State::append_body);
    curl_easy_setopt(get(), CURLOPT_WRITEDATA, &state_->body);
}

bool CurlHandle::body_over_limit() const {
    return state_->body.over_limit;
}

void CurlHandle::send_headers(const std::vector<std::string>& lines) {
    // Lines are added to any list from earlier calls, so they accumulate. A failed append returns
    // null and is skipped, keeping the list built so far.
    curl_slist* list = state_->headers.release();
    for (const auto& line : lines) {
        if (curl_slist* grown = curl_slist_append(list, line.c_str()))
            list = grown;
    }
    state_->headers.reset(list);
    // With no lines ever given, the header option is left unset.
    if (list)
        curl_easy_setopt(get(), CURLOPT_HTTPHEADER, state_->headers.get());
}

CURLcode CurlHandle::perform() {
    return curl_easy_perform(get());
}

long CurlHandle::status() const {
    // Stays 0 when no answer was received.
    long code = 0;
    curl_easy_getinfo(get(), CURLINFO_RESPONSE_CODE, &code);
    return code;
}

std::string_view CurlHandle::effective_url(std::string_view fallback) const {
    char* effective = nullptr;
    curl_easy_getinfo(get(), CURLINFO_EFFECTIVE_URL, &effective);
    // The text belongs to curl and lives as long as the handle, so the view must not outlive it.
    return effective ? std::string_view(effective) : fallback;
}

std::string CurlHandle::detail(CURLcode code) const {
    return state_->error[0] ? std::string(state_->error) : std::string(curl_easy_strerror(code));
}

std::string CurlHandle::failure_text(CURLcode code, bool head_arrived, std::string_view url) const {
    long redirects = 0;
    // The redirect count tells failure_kind whether an unsupported scheme came from the address
    // itself or from a redirect.
    curl_easy_getinfo(get(), CURLINFO_REDIRECT_COUNT, &redirects);
    return http_error_text(failure_kind(code, head_arrived, redirects), url);
}

} // namespace ombrevia

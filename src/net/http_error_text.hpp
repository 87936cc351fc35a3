#pragma once
#include <string>
#include <string_view>

namespace ombrevia {

enum class HttpErrorKind {
    Builder,  // the client cannot be built
    Request,  // connecting or sending failed, or the time ran out before the answer's head
    Body,     // the body cannot be read
    Decode,   // the body is not valid JSON
    Redirect, // a redirect cannot be followed
    Upgrade,  // a connection upgrade failed
};

std::string_view http_error_kind_text(HttpErrorKind kind);

// "{kind text} for url ({url})", or the kind text alone when there is no URL.
std::string http_error_text(HttpErrorKind kind, std::string_view url);

} // namespace ombrevia

/*
 * Maps each HttpErrorKind to a fixed phrase and builds "{phrase} for url ({url})", or the phrase
 * alone when the address is empty.
 */
#include "net/http_error_text.hpp"

namespace ombrevia {

std::string_view http_error_kind_text(HttpErrorKind kind) {
    switch (kind) {
    case HttpErrorKind::Builder:
        return "builder error";
    case HttpErrorKind::Request:
        return "error sending request";
    case HttpErrorKind::Body:
        return "request or response body error";
    case HttpErrorKind::Decode:
        return "error decoding response body";
    case HttpErrorKind::Redirect:
        return "error following redirect";
    case HttpErrorKind::Upgrade:
        return "error upgrading connection";
    }
    // A value outside the enum falls back to the Request phrase.
    return "error sending request";
}

std::string http_error_text(HttpErrorKind kind, std::string_view url) {
    const std::string_view kind_text = http_error_kind_text(kind);
    if (url.empty())
        return std::string(kind_text);
    std::string text;
    text.reserve(kind_text.size() + url.size() + 10);
    text += kind_text;
    text += " for url (";
    text += url;
    text += ')';
    return text;
}

} // namespace ombrevia

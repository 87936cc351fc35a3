/*
 * Turns an invocation's text into its payload by the kind the page named: parsed JSON, or raw
 * bytes decoded from Base64, with any other kind failing. Long strings sent beside the JSON are
 * then set as keys of the parsed object.
 */
#include "bridge/payload_decoding.hpp"

#include "text/base64.hpp"

namespace ombrevia::shell {

Result<Payload> decode_payload(std::string_view kind, const std::string& text) {
    if (kind == "json") {
        // Parsing without exceptions yields a discarded value on malformed text, which is checked
        // next.
        nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
        if (value.is_discarded())
            return Err{"the invocation's payload is not JSON"};
        return Payload(std::move(value));
    }
    if (kind == "bytes") {
        // The page's Uint8Array.toBase64 writes the canonical form, which the strict decoder
        // takes.
        Result<std::string> decoded = base64_decode(text);
        if (!decoded)
            return Err{"the invocation's bytes are not Base64: " + decoded.error()};
        return Payload(std::vector<std::uint8_t>(decoded->begin(), decoded->end()));
    }
    return Err{"unknown payload kind: " + std::string(kind)};
}

bool restore_long_strings(Payload& payload, std::vector<LongString> strings) {
    if (strings.empty())
        return true;
    auto* object = std::get_if<nlohmann::json>(&payload);
    if (!object || !object->is_object())
        return false;
    // A key already in the object is overwritten by the long string of the same name.
    for (LongString& string : strings)
        (*object)[string.key] = std::move(string.text);
    return true;
}

} // namespace ombrevia::shell

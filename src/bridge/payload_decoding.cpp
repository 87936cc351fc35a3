#include "shell/payload_decoding.hpp"

#include <glib.h>

namespace ombrevia::shell {

Result<Payload> decode_payload(std::string_view kind, const std::string& text) {
    if (kind == "json") {
        nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
        if (value.is_discarded())
            return Err{"the invocation's payload is not JSON"};
        return Payload(std::move(value));
    }
    if (kind == "bytes") {
        gsize size = 0;
        guchar* data = g_base64_decode(text.c_str(), &size);
        std::vector<std::uint8_t> bytes(data, data + size);
        g_free(data);
        return Payload(std::move(bytes));
    }
    return Err{"unknown payload kind: " + std::string(kind)};
}

bool restore_long_strings(Payload& payload, std::vector<LongString> strings) {
    if (strings.empty())
        return true;
    auto* object = std::get_if<nlohmann::json>(&payload);
    if (!object || !object->is_object())
        return false;
    for (LongString& string : strings)
        (*object)[string.key] = std::move(string.text);
    return true;
}

} // namespace ombrevia::shell

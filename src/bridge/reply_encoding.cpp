#include "bridge/reply_encoding.hpp"

#include "bridge/utf8_parts.hpp"

namespace ombrevia::shell {

EncodedReply encode_reply(Reply reply, std::size_t inline_limit, std::size_t part_size) {
    EncodedReply encoded;
    encoded.ok = reply.ok;
    if (reply.json_text) {
        encoded.text = std::move(*reply.json_text); // valid UTF-8 as its writer made it
    } else if (reply.value.is_string() &&
               reply.value.get_ref<const std::string&>().size() > inline_limit) {
        encoded.kind = EncodedReply::Kind::String;
        encoded.text = std::move(reply.value.get_ref<std::string&>());
        make_valid_utf8(encoded.text);
    } else {
        // Replacing invalid UTF-8 keeps a stray byte in a command's text from failing the reply.
        encoded.text = reply.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    if (encoded.text.size() > inline_limit)
        encoded.part_ends = utf8_part_ends(encoded.text, part_size);
    return encoded;
}

} // namespace ombrevia::shell

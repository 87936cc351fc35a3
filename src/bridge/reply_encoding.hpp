#pragma once
// A reply in the form the bridge hands to the page. Small replies travel whole as JSON text.
// Large ones travel in parts that the page fetches in parallel and joins: many small messages
// reach the page several times faster than one large one, and a large string (a data URL)
// skips JSON altogether, as its own text.
#include <cstddef>
#include <string>
#include <vector>

#include "calls/invocation.hpp"

namespace ombrevia::shell {

inline constexpr std::size_t kInlineReplyLimit = 256 * 1024;
// A part costs the main thread about half a millisecond to hand over, rarely more than a few;
// parts twice as large often took several.
inline constexpr std::size_t kReplyPartSize = 256 * 1024;

struct EncodedReply {
    enum class Kind { Json, String };

    bool ok = true;
    Kind kind = Kind::Json;
    std::string text;                   // valid UTF-8: JSON text, or the string itself
    std::vector<std::size_t> part_ends; // end offsets of the parts; empty when sent whole
};

// Runs on the thread that replied, so that a large encoding never holds up the window.
EncodedReply encode_reply(Reply reply, std::size_t inline_limit = kInlineReplyLimit,
                          std::size_t part_size = kReplyPartSize);

} // namespace ombrevia::shell

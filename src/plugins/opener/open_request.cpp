/*
 * Decodes an address under the caller's key, plus an optional with program, for both open
 * operations; operation names the call in any error.
 */
#include "plugins/opener/open_request.hpp"

#include "plugins/common/plugin_args.hpp"

namespace ombrevia::plugins {

Result<OpenRequest> decode_open_request(std::string_view operation, std::string_view key,
                                        const Payload& payload) {
    PluginArgs args(operation, payload);
    auto address = args.text(key);
    if (!address)
        return Err{address.error()};
    auto with = args.optional_text("with");
    if (!with)
        return Err{with.error()};
    return OpenRequest{std::move(*address), std::move(*with)};
}

} // namespace ombrevia::plugins

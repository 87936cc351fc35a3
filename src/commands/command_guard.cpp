/*
 * Builds the fallback error reply and hands replies to responders. Both functions are noexcept, so
 * neither lets an exception out.
 */
#include "commands/command_guard.hpp"

#include <cstdio>
#include <string>

namespace ombrevia {

Reply internal_error_reply(std::string_view command, std::string_view what) noexcept {
    try {
        std::string text = "Internal error in ";
        text.append(command).append(": ").append(what);
        return Reply::failure(std::move(text));
    } catch (...) {
        // Out of memory for the text itself: the call still fails, with null as its error.
        return Reply{false, nullptr, std::nullopt};
    }
}

// An exception leaving this noexcept function would end the process, so every exception the
// responder throws is caught and reported on standard error.
void deliver_reply(std::string_view command, const Responder& respond, Reply reply) noexcept {
    try {
        respond(std::move(reply));
    } catch (const std::exception& e) {
        // The command name is printed by its length, because a string view need not end in a null
        // byte.
        std::fprintf(stderr, "[Dispatcher] the reply of %.*s could not be sent: %s\n",
                     static_cast<int>(command.size()), command.data(), e.what());
    } catch (...) {
        std::fprintf(stderr, "[Dispatcher] the reply of %.*s could not be sent\n",
                     static_cast<int>(command.size()), command.data());
    }
}

} // namespace ombrevia

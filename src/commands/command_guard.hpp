#pragma once
// A fault inside one command (an exception from its argument decoding, its body or its reply)
// must end that command with an error reply, never the process.
#include <exception>
#include <string_view>
#include <utility>

#include "calls/invocation.hpp"

namespace ombrevia {

// "Internal error in {command}: {what}"; a bare error reply if even that text cannot be made.
Reply internal_error_reply(std::string_view command, std::string_view what) noexcept;

// The reply of run(), or the internal-error reply of what it threw.
template <class Run> Reply guarded_reply(std::string_view command, Run&& run) noexcept {
    try {
        return std::forward<Run>(run)();
    } catch (const std::exception& e) {
        return internal_error_reply(command, e.what());
    } catch (...) {
        return internal_error_reply(command, "unknown exception");
    }
}

// Hands the reply over. A responder that throws has taken the reply already (it answers once),
// so the fault is only reported.
void deliver_reply(std::string_view command, const Responder& respond, Reply reply) noexcept;

} // namespace ombrevia

/*
 * Helpers that turn a command body's outcome into a Reply. OMB_ARG decodes one argument and, on
 * failure, returns its error text as a failed reply from the enclosing function. to_reply maps a
 * Result to success or failure; a void result succeeds with JSON null.
 */
#pragma once
// Shared by the command groups: argument decoding ends a command at the first failure.
#include <optional>

#include "calls/invocation.hpp"
#include "commands/command_args.hpp"
#include "commands/command_table.hpp"

namespace ombrevia {

// Declares var in the caller's scope, so each use in one block needs its own name. The return
// leaves the calling function, not just the macro.
#define OMB_ARG(var, expr)                                                                         \
    auto var = (expr);                                                                             \
    if (!var)                                                                                      \
        return Reply::failure(var.error());

inline Reply not_available(Command command) {
    return Reply::failure(std::string(command_name(command)) + " is not available yet");
}

template <class T> Reply to_reply(const Result<T>& result) {
    if (!result)
        return Reply::failure(result.error());
    return Reply::success(*result);
}

inline Reply to_reply(const Result<void>& result) {
    if (!result)
        return Reply::failure(result.error());
    return Reply::success(nullptr);
}

} // namespace ombrevia

#pragma once
// Takes the arguments of a plug-in operation out of its payload, with the same error texts as
// the application's commands, the operation's name standing for the command's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "calls/invocation.hpp"
#include "commands/command_args.hpp"

namespace ombrevia::plugins {

class PluginArgs : public CommandArgs {
  public:
    PluginArgs(std::string_view operation, const Payload& payload)
        : CommandArgs(operation, payload) {}

    // A whole number from 0 to 2^53 - 1, as the page's numbers hold them exactly.
    Result<std::uint64_t> id(std::string_view key) const;
    Result<std::optional<std::uint64_t>> optional_id(std::string_view key) const;
    // The value as given; null when absent.
    Result<nlohmann::json> optional_any(std::string_view key) const;
};

} // namespace ombrevia::plugins

#pragma once
// Takes the arguments of a plug-in operation out of its payload, with the same error texts as
// the application's commands, the operation's name standing for the command's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/invocation.hpp"
#include "lib/result.hpp"

namespace ombrevia::plugins {

class PluginArgs {
  public:
    PluginArgs(std::string_view operation, const Payload& payload)
        : operation_(operation), payload_(payload) {}

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    // A whole number from 0 to 2^53 - 1, as the page's numbers hold them exactly.
    Result<std::uint64_t> id(std::string_view key) const;
    Result<std::optional<std::uint64_t>> optional_id(std::string_view key) const;
    // The value as given; null when absent.
    Result<nlohmann::json> optional_any(std::string_view key) const;

    Err missing(std::string_view key) const;
    Err invalid(std::string_view key, const std::string& reason) const;

  private:
    // The value under key; nullptr when absent. Err for a bytes payload.
    Result<const nlohmann::json*> lookup(std::string_view key) const;

    std::string_view operation_;
    const Payload& payload_;
};

} // namespace ombrevia::plugins

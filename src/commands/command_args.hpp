#pragma once
// Takes one argument of a command out of the payload by its key, with the bridge's error texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "calls/invocation.hpp"

namespace ombrevia {

class CommandArgs {
  public:
    CommandArgs(std::string_view command, const Payload& payload)
        : command_(command), payload_(payload) {}

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<std::int32_t> i32(std::string_view key) const;
    Result<nlohmann::json> any(std::string_view key) const;

    // The value under key; nullptr when absent. Err for a bytes payload.
    Result<const nlohmann::json*> lookup(std::string_view key) const;
    Err missing(std::string_view key) const;
    Err invalid(std::string_view key, const std::string& reason) const;

  private:
    std::string_view command_;
    const Payload& payload_;
};

} // namespace ombrevia

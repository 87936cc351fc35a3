#pragma once
// One call from the page as the bridge delivers it.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ombrevia {

// A JSON payload, or raw bytes when the page sent a binary body.
using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct Reply {
    bool ok = true;
    // Ordered, so records keep their keys in the order the body wrote them.
    nlohmann::ordered_json value; // the result, or the error text as a JSON string
    // The result as valid JSON text instead of value (then null): an engine answer passed on as
    // it came, or a list of hundreds of megabytes written straight from what the store holds;
    // a document tree of either would take many times the text.
    std::optional<std::string> json_text = std::nullopt;

    static Reply success(nlohmann::ordered_json v) { return {true, std::move(v)}; }
    static Reply failure(std::string text) { return {false, std::move(text)}; }
    static Reply success_json_text(std::string text) { return {true, nullptr, std::move(text)}; }
};

// Called exactly once, from any thread.
using Responder = std::function<void(Reply)>;

struct Invocation {
    std::string name;
    Payload payload;
    Responder respond;
};

} // namespace ombrevia

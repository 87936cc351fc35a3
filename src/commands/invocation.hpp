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
    // A result written as compact JSON text already, for lists of hundreds of megabytes that a
    // document tree would copy twice; value is then null.
    std::optional<std::string> json_text;

    static Reply success(nlohmann::ordered_json v) { return {true, std::move(v), std::nullopt}; }
    static Reply success_text(std::string json) { return {true, nullptr, std::move(json)}; }
    static Reply failure(std::string text) { return {false, std::move(text), std::nullopt}; }
};

// Called exactly once, from any thread.
using Responder = std::function<void(Reply)>;

struct Invocation {
    std::string name;
    Payload payload;
    Responder respond;
};

} // namespace ombrevia

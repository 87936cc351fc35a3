/*
 * Holds the engine's lifecycle state as a kind plus a message, built through one named factory per
 * kind so that only the error factory ever fills the message.
 */
#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace ombrevia {

struct EngineStatus {
    enum class Kind { Stopped, Starting, Running, Ready, Error };
    Kind kind = Kind::Stopped;
    std::string message; // only for Error

    static EngineStatus stopped() { return {Kind::Stopped, {}}; }
    static EngineStatus starting() { return {Kind::Starting, {}}; }
    static EngineStatus running() { return {Kind::Running, {}}; }
    static EngineStatus ready() { return {Kind::Ready, {}}; }
    static EngineStatus error(std::string msg) { return {Kind::Error, std::move(msg)}; }

    // Compares kind and message together, so two errors with different texts are unequal.
    bool operator==(const EngineStatus&) const = default;
};

// Unit variants as bare strings, Error as {"Error": message}.
nlohmann::json to_json(const EngineStatus& status);

} // namespace ombrevia

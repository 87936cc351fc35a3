#pragma once
// What the fuzz expects of argument decoding, written from the command table and its
// acceptance rules: the payload keys of each command in parameter order and their types, and
// the one argument error (if any) that a payload must be answered with.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "calls/invocation.hpp"
#include "text/json_describe.hpp"

namespace ombrevia::test {

enum class ArgKind { text, optional_text, i32, any, history_item };

struct ArgKey {
    const char* name;
    ArgKind kind;
    // The command writes where this text points (a save dialog's choice): the fuzz keeps it
    // inside the temporary home.
    bool writes_where_told = false;
};

struct CommandKeys {
    const char* command;
    std::vector<ArgKey> keys;
};

inline const std::vector<CommandKeys>& fuzz_commands() {
    using K = ArgKind;
    static const std::vector<CommandKeys> table = {
        {"get_engine_status", {}},
        {"update_comfyui_path", {{"path", K::text}}},
        {"check_managed_comfyui", {}},
        {"setup_managed_comfyui", {}},
        {"start_comfyui", {{"args", K::optional_text}}},
        {"stop_comfyui", {}},
        {"refresh_comfyui", {}},
        {"interrupt_comfyui", {}},
        {"reset_comfyui_db", {}},
        {"get_hardware_info", {}},
        {"get_available_models", {}},
        {"delete_model", {{"name", K::text}}},
        {"download_model",
         {{"modelId", K::i32},
          {"url", K::text},
          {"fileName", K::text},
          {"subFolder", K::optional_text}}},
        {"send_prompt", {{"prompt", K::any}}},
        {"get_comfyui_history", {{"promptId", K::text}}},
        {"get_comfyui_image",
         {{"filename", K::text}, {"subfolder", K::text}, {"imageType", K::text}}},
        {"get_latest_output", {{"prefix", K::text}}},
        {"save_to_history", {{"item", K::history_item}}},
        {"get_history", {}},
        {"delete_from_history", {{"id", K::text}}},
        {"write_base64_to_file", {{"base64Data", K::text}, {"path", K::text, true}}},
        {"save_input_image", {{"base64Data", K::text}, {"filename", K::text}}},
        {"copy_input_image", {{"srcPath", K::text}, {"filename", K::text}}},
        {"check_node_registered", {{"nodeType", K::text}}},
        {"check_extension_installed", {{"folderName", K::text}}},
        {"install_custom_node", {{"repoUrl", K::text}, {"folderName", K::text}}},
        {"check_music_model_ready", {}},
        {"check_voice_model_ready", {}},
        {"check_video_model_ready", {}},
        {"check_three_d_model_ready", {}},
    };
    return table;
}

// The answer the arguments decide. `exact`: the reply must be this error. `prefix`: the item
// record's own rules decide, so the reply either succeeds with the body or fails with this
// prefix. Neither: the arguments are all accepted and the body answers.
struct ArgVerdict {
    std::optional<std::string> exact;
    std::optional<std::string> prefix;
};

// Containers inside one another, counted without recursion.
inline std::size_t nesting_of(const nlohmann::json& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const nlohmann::json*, std::size_t>> open;
    if (value.is_structured())
        open.emplace_back(&value, 1);
    while (!open.empty()) {
        const auto [at, depth] = open.back();
        open.pop_back();
        deepest = std::max(deepest, depth);
        for (const auto& element : *at)
            if (element.is_structured())
                open.emplace_back(&element, depth + 1);
    }
    return deepest;
}

// An "any" argument nested deeper than this is refused: copying it would recurse too deep.
inline constexpr std::size_t kAnyDepthLimit = 128;

inline ArgVerdict expected_argument_verdict(const CommandKeys& command, const Payload& payload) {
    const std::string name = command.command;
    for (const auto& key : command.keys) {
        const std::string k = key.name;
        if (std::holds_alternative<std::vector<std::uint8_t>>(payload))
            return {"command " + name + " expected a value for key " + k +
                        " but the IPC call used a bytes payload",
                    {}};
        const auto& body = std::get<nlohmann::json>(payload);
        const nlohmann::json* value = nullptr;
        if (body.is_object()) {
            auto it = body.find(k);
            if (it != body.end())
                value = &*it;
        }
        const std::string invalid = "invalid args `" + k + "` for command `" + name + "`: ";
        const std::string missing = "command " + name + " missing required key " + k;
        switch (key.kind) {
        case ArgKind::text:
            if (!value)
                return {missing, {}};
            if (!value->is_string())
                return {invalid + invalid_type(*value, "a string"), {}};
            break;
        case ArgKind::optional_text:
            if (value && !value->is_null() && !value->is_string())
                return {invalid + invalid_type(*value, "a string"), {}};
            break;
        case ArgKind::i32:
            if (!value)
                return {missing, {}};
            if (value->is_number_unsigned()) {
                if (value->get<std::uint64_t>() > 2147483647u)
                    return {invalid + invalid_value(*value, "i32"), {}};
            } else if (value->is_number_integer()) {
                const auto n = value->get<std::int64_t>();
                if (n < -2147483648LL || n > 2147483647LL)
                    return {invalid + invalid_value(*value, "i32"), {}};
            } else {
                return {invalid + invalid_type(*value, "i32"), {}};
            }
            break;
        case ArgKind::any:
            if (!value)
                return {missing, {}};
            if (nesting_of(*value) > kAnyDepthLimit)
                return {invalid + "recursion limit exceeded", {}};
            break;
        case ArgKind::history_item:
            if (!value)
                return {missing, {}};
            if (!value->is_object() && !value->is_array())
                return {invalid + invalid_type(*value, "struct HistoryItem"), {}};
            return {{}, invalid};
        }
    }
    return {};
}

} // namespace ombrevia::test

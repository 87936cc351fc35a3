#pragma once
// What the page asks of the dialog plug-in: a message or yes/no question, or a save dialog.
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "calls/invocation.hpp"

namespace ombrevia::plugins {

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, YesNo };

// {message, title?, kind?: "info" | "warning" | "error", buttons?: "Ok" | "YesNo"}. Answered
// true when "Yes" or "OK" was pressed.
struct MessageRequest {
    std::string message;
    std::optional<std::string> title;
    MessageKind kind = MessageKind::Info;
    MessageButtons buttons = MessageButtons::Ok;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions; // without the dot
};

// {title?, defaultPath?, filters?: [{name, extensions}]}. Answered with the chosen path or null.
struct SaveRequest {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<FileFilter> filters;
};

Result<MessageRequest> decode_message_request(const Payload& payload);
Result<SaveRequest> decode_save_request(const Payload& payload);

const char* kind_name(MessageKind kind);
const char* buttons_name(MessageButtons buttons);

// The question as one JSON object, as the test double records it.
nlohmann::json describe(const MessageRequest& request);
nlohmann::json describe(const SaveRequest& request);

} // namespace ombrevia::plugins

/*
 * Decodes the dialog plug-in's message and save requests from a call payload through PluginArgs,
 * so absent or badly typed fields get the command error texts, and turns a decoded request back
 * into one JSON object with describe. Each decoder reads its fields in a fixed order and returns
 * the first failure; kind_name and buttons_name give the same spellings the decoders accept.
 */
#include "plugins/dialog/dialog_requests.hpp"

#include "plugins/common/plugin_args.hpp"
#include "text/json_describe.hpp"

namespace ombrevia::plugins {

using nlohmann::json;

namespace {

Result<MessageKind> kind_of(const PluginArgs& args) {
    auto text = args.optional_text("kind");
    if (!text)
        return Err{text.error()};
    // An absent kind is Info, the same as "info"; matching is exact, so "Info" falls through to
    // the error below.
    if (!*text || **text == "info")
        return MessageKind::Info;
    if (**text == "warning")
        return MessageKind::Warning;
    if (**text == "error")
        return MessageKind::Error;
    return args.invalid("kind", "unknown variant `" + **text +
                                    "`, expected one of `info`, `warning`, `error`");
}

Result<MessageButtons> buttons_of(const PluginArgs& args) {
    auto text = args.optional_text("buttons");
    if (!text)
        return Err{text.error()};
    // Button names are capitalised, unlike kind names, so "ok" or "yesno" is rejected.
    if (!*text || **text == "Ok")
        return MessageButtons::Ok;
    if (**text == "YesNo")
        return MessageButtons::YesNo;
    return args.invalid("buttons", "unknown variant `" + **text + "`, expected `Ok` or `YesNo`");
}

// Why value is not a list of {name, extensions}; empty when it is one.
std::string filter_fault(const json& value, std::vector<FileFilter>& out) {
    // Each check returns its text at the first problem; filters already pushed to out stay there,
    // but decode_save_request then returns the error instead of the request.
    if (!value.is_array())
        return invalid_type(value, "a sequence");
    for (const json& entry : value) {
        if (!entry.is_object())
            return invalid_type(entry, "struct Filter");
        auto name = entry.find("name");
        auto extensions = entry.find("extensions");
        // Both fields are checked for presence before either is checked for type, so an entry
        // without extensions reports that even when its name is not a string.
        if (name == entry.end())
            return "missing field `name`";
        if (extensions == entry.end())
            return "missing field `extensions`";
        if (!name->is_string())
            return invalid_type(*name, "a string");
        if (!extensions->is_array())
            return invalid_type(*extensions, "a sequence");
        FileFilter filter{name->get<std::string>(), {}};
        for (const json& extension : *extensions) {
            if (!extension.is_string())
                return invalid_type(extension, "a string");
            filter.extensions.push_back(extension.get<std::string>());
        }
        out.push_back(std::move(filter));
    }
    return {};
}

} // namespace

// Fields are read as message, title, kind, buttons; with several faults only the first in that
// order is reported.
Result<MessageRequest> decode_message_request(const Payload& payload) {
    PluginArgs args("message", payload);
    auto message = args.text("message");
    if (!message)
        return Err{message.error()};
    auto title = args.optional_text("title");
    if (!title)
        return Err{title.error()};
    auto kind = kind_of(args);
    if (!kind)
        return Err{kind.error()};
    auto buttons = buttons_of(args);
    if (!buttons)
        return Err{buttons.error()};
    return MessageRequest{std::move(*message), std::move(*title), *kind, *buttons};
}

Result<SaveRequest> decode_save_request(const Payload& payload) {
    PluginArgs args("save", payload);
    SaveRequest request;
    auto title = args.optional_text("title");
    if (!title)
        return Err{title.error()};
    auto default_path = args.optional_text("defaultPath");
    if (!default_path)
        return Err{default_path.error()};
    auto filters = args.optional_any("filters");
    if (!filters)
        return Err{filters.error()};
    request.title = std::move(*title);
    request.default_path = std::move(*default_path);
    // A null or absent filters field leaves the list empty; any other value must pass
    // filter_fault.
    if (!filters->is_null())
        if (std::string fault = filter_fault(*filters, request.filters); !fault.empty())
            return args.invalid("filters", fault);
    return request;
}

const char* kind_name(MessageKind kind) {
    switch (kind) {
    case MessageKind::Warning:
        return "warning";
    case MessageKind::Error:
        return "error";
    case MessageKind::Info:
        break;
    }
    // Info, and any value outside the listed enumerators, gives "info".
    return "info";
}

const char* buttons_name(MessageButtons buttons) {
    return buttons == MessageButtons::YesNo ? "YesNo" : "Ok";
}

json describe(const MessageRequest& request) {
    // Absent optional fields appear as JSON null rather than being left out, so every described
    // message has the same five keys.
    return {{"dialog", "message"},
            {"message", request.message},
            {"title", request.title ? json(*request.title) : json(nullptr)},
            {"kind", kind_name(request.kind)},
            {"buttons", buttons_name(request.buttons)}};
}

json describe(const SaveRequest& request) {
    // Starts as an empty array so that a request without filters shows [] rather than null.
    json filters = json::array();
    for (const FileFilter& filter : request.filters)
        filters.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
    return {{"dialog", "save"},
            {"title", request.title ? json(*request.title) : json(nullptr)},
            {"defaultPath", request.default_path ? json(*request.default_path) : json(nullptr)},
            {"filters", filters}};
}

} // namespace ombrevia::plugins

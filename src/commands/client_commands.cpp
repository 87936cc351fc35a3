/*
 * Maps each command of the engine group to its request or file helper and turns that helper's
 * result into a reply, reading arguments under the keys the page sends. Engine answers pass on as
 * JSON text, and the image and newest-output strings are moved into the reply. The remaining
 * results go through to_reply.
 */
#include "commands/client_commands.hpp"

#include "base/app_handle.hpp"
#include "commands/command_reply.hpp"
#include "engine/client/engine_requests.hpp"
#include "engine/client/input_images.hpp"
#include "engine/client/output_files.hpp"
#include "engine/state/engine_manager.hpp"

namespace ombrevia {

namespace {
// Data URLs run to tens of megabytes: moved into the reply, not copied.
template <class T> Reply moved_reply(Result<T>&& result) {
    // On failure the error text becomes the reply's JSON string; on success the value is moved out
    // of the result, not copied.
    if (!result)
        return Reply::failure(result.error());
    return Reply::success(std::move(*result));
}

// Engine answers go on as the engine wrote them.
Reply json_text_reply(Result<JsonText>&& result) {
    if (!result)
        return Reply::failure(result.error());
    // The text becomes json_text and value stays null, so the reply encoder sends the text without
    // parsing or dumping it again.
    return Reply::success_json_text(std::move(result->text));
}
} // namespace

std::optional<Reply> run_client_command(Command command, AppHandle& app, EngineManager& state,
                                        const CommandArgs& args) {
    switch (command) {
    case Command::refresh_comfyui:
        return to_reply(refresh_comfyui());
    case Command::interrupt_comfyui:
        return to_reply(interrupt_comfyui());
    case Command::send_prompt: {
        OMB_ARG(prompt, args.any("prompt"));
        // The prompt may be any JSON value, copied out of the payload once its depth has been
        // checked.
        return json_text_reply(send_prompt(app, *prompt));
    }
    case Command::get_comfyui_history: {
        OMB_ARG(prompt_id, args.text("promptId"));
        return json_text_reply(get_comfyui_history(*prompt_id));
    }
    case Command::get_comfyui_image: {
        OMB_ARG(filename, args.text("filename"));
        OMB_ARG(subfolder, args.text("subfolder"));
        OMB_ARG(image_type, args.text("imageType"));
        return moved_reply(get_comfyui_image(*filename, *subfolder, *image_type));
    }
    case Command::get_latest_output: {
        OMB_ARG(prefix, args.text("prefix"));
        return moved_reply(get_latest_output(state, *prefix));
    }
    case Command::write_base64_to_file: {
        OMB_ARG(data, args.text("base64Data"));
        OMB_ARG(path, args.text("path"));
        return to_reply(write_base64_to_file(*data, *path));
    }
    case Command::save_input_image: {
        OMB_ARG(data, args.text("base64Data"));
        OMB_ARG(filename, args.text("filename"));
        return to_reply(save_input_image(state, *data, *filename));
    }
    case Command::copy_input_image: {
        OMB_ARG(src, args.text("srcPath"));
        OMB_ARG(filename, args.text("filename"));
        return to_reply(copy_input_image(state, *src, *filename));
    }
    case Command::check_node_registered: {
        OMB_ARG(node_type, args.text("nodeType"));
        return to_reply(check_node_registered(*node_type));
    }
    default:
        // nullopt separates a command this group does not answer from one that failed, which comes
        // back as a failure reply.
        return std::nullopt;
    }
}

} // namespace ombrevia

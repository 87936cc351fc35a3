/*
 * Answers the engine-client commands: each case first reads its named arguments with OMB_ARG, in
 * the order shown, and then replies not_available. A command not named in the switch gets nullopt,
 * which tells run_command in the dispatcher to offer it to the next group.
 */
#include "engine/engine_manager.hpp"
#include "lib/app_handle.hpp"
#include "lib/commands/command_reply.hpp"

namespace ombrevia {

std::optional<Reply> run_client_command(Command command, AppHandle& app, EngineManager& state,
                                        const CommandArgs& args) {
    (void)app;
    (void)state;
    switch (command) {
    case Command::refresh_comfyui:
    case Command::interrupt_comfyui:
        return not_available(command);
    case Command::send_prompt: {
        // The prompt is taken as any JSON value rather than as text, unlike every other argument
        // here.
        OMB_ARG(prompt, args.any("prompt"));
        return not_available(command);
    }
    case Command::get_comfyui_history: {
        OMB_ARG(prompt_id, args.text("promptId"));
        return not_available(command);
    }
    // Three arguments, read as filename, subfolder and imageType in that order.
    case Command::get_comfyui_image: {
        OMB_ARG(filename, args.text("filename"));
        OMB_ARG(subfolder, args.text("subfolder"));
        OMB_ARG(image_type, args.text("imageType"));
        return not_available(command);
    }
    case Command::get_latest_output: {
        OMB_ARG(prefix, args.text("prefix"));
        return not_available(command);
    }
    case Command::write_base64_to_file: {
        OMB_ARG(data, args.text("base64Data"));
        OMB_ARG(path, args.text("path"));
        return not_available(command);
    }
    case Command::save_input_image: {
        OMB_ARG(data, args.text("base64Data"));
        OMB_ARG(filename, args.text("filename"));
        return not_available(command);
    }
    case Command::copy_input_image: {
        OMB_ARG(src, args.text("srcPath"));
        OMB_ARG(filename, args.text("filename"));
        return not_available(command);
    }
    case Command::check_node_registered: {
        OMB_ARG(node_type, args.text("nodeType"));
        return not_available(command);
    }
    // nullopt rather than a reply, so the history group still gets its turn.
    default:
        return std::nullopt;
    }
}

} // namespace ombrevia

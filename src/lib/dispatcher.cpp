#include "lib/dispatcher.hpp"

#include "engine/engine_manager.hpp"
#include "lib/app_handle.hpp"
#include "lib/command_args.hpp"
#include "lib/command_table.hpp"

namespace ombrevia {

namespace {

using nlohmann::json;

// The first argument that fails ends the command with its error; the body does not run.
#define OMB_ARG(var, expr)                                                                         \
    auto var = (expr);                                                                             \
    if (!var)                                                                                      \
        return Reply::failure(var.error());

Reply not_available(Command command) {
    return Reply::failure(std::string(command_name(command)) + " is not available yet");
}

// Decodes the arguments in parameter order and runs the body; one reply either way.
Reply run_command(Command command, AppHandle& app, EngineManager& state, const Payload& payload) {
    (void)app;
    const CommandArgs args(command_name(command), payload);
    switch (command) {
    case Command::get_engine_status:
        return Reply::success(to_json(get_engine_status(state)));
    case Command::update_comfyui_path: {
        OMB_ARG(path, args.text("path"));
        update_comfyui_path(state, std::move(*path));
        return Reply::success(nullptr);
    }
    case Command::check_managed_comfyui:
    case Command::setup_managed_comfyui:
    case Command::stop_comfyui:
    case Command::refresh_comfyui:
    case Command::interrupt_comfyui:
    case Command::reset_comfyui_db:
    case Command::get_hardware_info:
    case Command::get_available_models:
    case Command::get_history:
    case Command::check_music_model_ready:
    case Command::check_voice_model_ready:
    case Command::check_video_model_ready:
    case Command::check_three_d_model_ready:
        return not_available(command);
    case Command::start_comfyui: {
        OMB_ARG(extra, args.optional_text("args"));
        return not_available(command);
    }
    case Command::delete_model: {
        OMB_ARG(name, args.text("name"));
        return not_available(command);
    }
    case Command::download_model: {
        OMB_ARG(model_id, args.i32("modelId"));
        OMB_ARG(url, args.text("url"));
        OMB_ARG(file_name, args.text("fileName"));
        OMB_ARG(sub_folder, args.optional_text("subFolder"));
        return not_available(command);
    }
    case Command::send_prompt: {
        OMB_ARG(prompt, args.any("prompt"));
        return not_available(command);
    }
    case Command::get_comfyui_history: {
        OMB_ARG(prompt_id, args.text("promptId"));
        return not_available(command);
    }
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
    case Command::save_to_history: {
        OMB_ARG(item, args.history_item("item"));
        return not_available(command);
    }
    case Command::delete_from_history: {
        OMB_ARG(id, args.text("id"));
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
    case Command::check_extension_installed: {
        OMB_ARG(folder, args.text("folderName"));
        return not_available(command);
    }
    case Command::install_custom_node: {
        OMB_ARG(repo, args.text("repoUrl"));
        OMB_ARG(folder, args.text("folderName"));
        return not_available(command);
    }
    }
    return not_available(command);
}

#undef OMB_ARG

} // namespace

bool dispatch_invoke(AppHandle& app, EngineManager& state, Invocation& invocation) {
    auto command = find_command(invocation.name);
    if (!command)
        return false;
    if (runs_inline(*command)) {
        invocation.respond(run_command(*command, app, state, invocation.payload));
        return true;
    }
    app.runtime().spawn([&app, &state, cmd = *command, payload = std::move(invocation.payload),
                         respond = std::move(invocation.respond)] {
        respond(run_command(cmd, app, state, payload));
    });
    return true;
}

} // namespace ombrevia

/*
 * Answers the engine group's commands. Each case decodes its arguments with OMB_ARG, calls the
 * engine function and converts the result into a Reply. Every other command gets nullopt, so the
 * dispatcher can try the next group.
 */
#include "commands/engine_commands.hpp"

#include "base/app_handle.hpp"
#include "commands/command_reply.hpp"
#include "engine/process/database_reset.hpp"
#include "engine/process/engine_start.hpp"
#include "engine/process/engine_stop.hpp"
#include "engine/setup/extension_installer.hpp"
#include "engine/setup/gpu_detection.hpp"
#include "engine/setup/managed_setup.hpp"
#include "engine/state/engine_manager.hpp"

namespace ombrevia {

std::optional<Reply> run_engine_command(Command command, AppHandle& app, EngineManager& state,
                                        const CommandArgs& args) {
    switch (command) {
    case Command::get_engine_status:
        return Reply::success(to_json(get_engine_status(state)));
    case Command::update_comfyui_path: {
        // If "path" cannot be decoded, update_comfyui_path is not called and the error becomes the
        // reply.
        OMB_ARG(path, args.text("path"));
        update_comfyui_path(state, std::move(*path));
        return Reply::success(nullptr);
    }
    case Command::check_managed_comfyui:
        return Reply::success(check_managed_comfyui(app, state));
    case Command::setup_managed_comfyui:
        return to_reply(ensure_managed_comfyui(app, state));
    case Command::reset_comfyui_db:
        return to_reply(reset_comfyui_db(state));
    case Command::start_comfyui: {
        // "args" may be absent; only a decoding error ends the command before start_comfyui runs.
        OMB_ARG(extra, args.optional_text("args"));
        return to_reply(start_comfyui(app, state, std::move(*extra)));
    }
    case Command::stop_comfyui:
        return to_reply(stop_comfyui(app, state));
    case Command::get_hardware_info: {
        // The result is converted with to_json before the reply is built, so to_reply is not used
        // here.
        auto gpu = get_hardware_info();
        if (!gpu)
            return Reply::failure(gpu.error());
        return Reply::success(to_json(*gpu));
    }
    case Command::check_extension_installed: {
        OMB_ARG(folder, args.text("folderName"));
        return Reply::success(check_extension_installed(state, *folder));
    }
    case Command::install_custom_node: {
        // Arguments are decoded in order, so a bad repoUrl is reported before folderName is read.
        // The installer settings are read from the environment on every call.
        OMB_ARG(repo, args.text("repoUrl"));
        OMB_ARG(folder, args.text("folderName"));
        return to_reply(
            install_custom_node(app, state, *repo, *folder, installer_settings_from_environment()));
    }
    default:
        return std::nullopt;
    }
}

} // namespace ombrevia

/*
 * Answers the model group's commands, decoding arguments with OMB_ARG and mapping results to a
 * Reply; every other command yields nullopt. The readiness checks for voice, video and 3D are
 * given the folder names of the pinned extensions from the table of outside sources.
 */
#include "commands/model_commands.hpp"

#include "base/app_handle.hpp"
#include "commands/command_reply.hpp"
#include "config/outside_sources.hpp"
#include "engine/models/model_download.hpp"
#include "engine/models/model_files.hpp"
#include "engine/models/model_readiness.hpp"
#include "engine/state/engine_manager.hpp"

namespace ombrevia {

std::optional<Reply> run_model_command(Command command, AppHandle& app, EngineManager& state,
                                       const CommandArgs& args) {
    switch (command) {
    case Command::get_available_models: {
        // An empty model list gives an empty JSON array, not null.
        auto models = nlohmann::ordered_json::array();
        for (const auto& model : get_available_models(state))
            models.push_back(to_json(model));
        return Reply::success(std::move(models));
    }
    case Command::check_music_model_ready:
        return Reply::success(check_music_model_ready(state));
    case Command::check_voice_model_ready:
        return Reply::success(check_voice_model_ready(state, kParlerTts.name));
    case Command::check_video_model_ready:
        return Reply::success(check_video_model_ready(state, kAnimateDiff.name));
    case Command::check_three_d_model_ready:
        return Reply::success(check_three_d_model_ready(state, kTripoSr.name));
    case Command::delete_model: {
        OMB_ARG(name, args.text("name"));
        return to_reply(delete_model(state, *name));
    }
    case Command::download_model: {
        // The four arguments are decoded in order, and the first failure ends the command;
        // subFolder may be absent. The braced list fills the download request in field order.
        OMB_ARG(model_id, args.i32("modelId"));
        OMB_ARG(url, args.text("url"));
        OMB_ARG(file_name, args.text("fileName"));
        OMB_ARG(sub_folder, args.optional_text("subFolder"));
        return to_reply(download_model(
            app, state,
            {*model_id, std::move(*url), std::move(*file_name), std::move(*sub_folder)}));
    }
    default:
        return std::nullopt;
    }
}

} // namespace ombrevia

#pragma once
// The 30 commands the page may invoke, and how each runs.
#include <optional>
#include <string_view>

namespace ombrevia {

enum class Command {
    get_engine_status,
    update_comfyui_path,
    check_managed_comfyui,
    setup_managed_comfyui,
    start_comfyui,
    stop_comfyui,
    refresh_comfyui,
    interrupt_comfyui,
    reset_comfyui_db,
    get_hardware_info,
    get_available_models,
    delete_model,
    download_model,
    send_prompt,
    get_comfyui_history,
    get_comfyui_image,
    get_latest_output,
    save_to_history,
    get_history,
    delete_from_history,
    write_base64_to_file,
    save_input_image,
    copy_input_image,
    check_node_registered,
    check_extension_installed,
    install_custom_node,
    check_music_model_ready,
    check_voice_model_ready,
    check_video_model_ready,
    check_three_d_model_ready,
};

inline constexpr int kCommandCount = 30;

// Exact, case-sensitive match; no allocation.
std::optional<Command> find_command(std::string_view name);
std::string_view command_name(Command command);
// Inline commands run inside the dispatching call; the others as tasks.
bool runs_inline(Command command);
// A name of one of the inline commands.
bool is_inline_command(std::string_view name);

} // namespace ombrevia

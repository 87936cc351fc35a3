/*
 * Maps command names to Command values and back, and records which commands run inline. kTable is
 * indexed by the enum's value, so its rows must stay in the enum's order. A bucket index built at
 * compile time groups rows by name length, so find_command compares a name only against names of
 * the same length. command_name and runs_inline read the same table directly.
 */
#include "commands/command_table.hpp"

#include <array>

namespace ombrevia {

namespace {

// One table row: the name as the page sends it, and whether the command runs inline rather than as
// a task.
struct Entry {
    std::string_view name;
    bool inline_;
};

// Indexed by Command.
constexpr std::array<Entry, kCommandCount> kTable = {{
    {"get_engine_status", true},
    {"update_comfyui_path", true},
    {"check_managed_comfyui", true},
    {"setup_managed_comfyui", false},
    {"start_comfyui", false},
    {"stop_comfyui", false},
    {"refresh_comfyui", false},
    {"interrupt_comfyui", false},
    {"reset_comfyui_db", false},
    {"get_hardware_info", true},
    {"get_available_models", true},
    {"delete_model", true},
    {"download_model", false},
    {"send_prompt", false},
    {"get_comfyui_history", false},
    {"get_comfyui_image", false},
    {"get_latest_output", false},
    {"save_to_history", true},
    {"get_history", true},
    {"delete_from_history", true},
    {"write_base64_to_file", true},
    {"save_input_image", true},
    {"copy_input_image", true},
    {"check_node_registered", false},
    {"check_extension_installed", true},
    {"install_custom_node", false},
    {"check_music_model_ready", false},
    {"check_voice_model_ready", false},
    {"check_video_model_ready", false},
    {"check_three_d_model_ready", false},
}};

// The shortest and longest names in the table. find_command rejects any other length before it
// indexes ids, which has kMaxLen + 1 rows.
constexpr std::size_t kMinLen = 11;
constexpr std::size_t kMaxLen = 25;

// Commands bucketed by name length, so a name is compared only with names of its own length.
struct Buckets {
    // Each name length has 8 slots, and -1 marks an unused one. Slots fill from the front, so a
    // lookup can stop at the first -1.
    std::array<std::array<signed char, 8>, kMaxLen + 1> ids{};
    constexpr Buckets() {
        for (auto& b : ids)
            for (auto& id : b)
                id = -1;
        // Each row's index is stored in the first free slot of its length's bucket, keeping table
        // order within a bucket.
        for (std::size_t i = 0; i < kTable.size(); ++i) {
            auto& b = ids[kTable[i].name.size()];
            std::size_t k = 0;
            while (b[k] >= 0)
                ++k;
            b[k] = static_cast<signed char>(i);
        }
    }
};
constexpr Buckets kBuckets;

// Compilation fails unless exactly 13 rows are inline, so any change to an inline flag must be
// matched here.
static_assert([] {
    int inline_count = 0;
    for (const auto& e : kTable)
        inline_count += e.inline_ ? 1 : 0;
    return inline_count == 13;
}());

} // namespace

// The matching row's index is the Command value. For example, "get_history" has length 11, so only
// bucket 11 is scanned, while any 10-character name returns nullopt without a lookup.
std::optional<Command> find_command(std::string_view name) {
    if (name.size() < kMinLen || name.size() > kMaxLen)
        return std::nullopt;
    for (signed char id : kBuckets.ids[name.size()]) {
        if (id < 0)
            break;
        if (kTable[static_cast<std::size_t>(id)].name == name)
            return static_cast<Command>(id);
    }
    return std::nullopt;
}

// The command must be a valid enumerator, since it indexes kTable unchecked; the same holds for
// runs_inline.
std::string_view command_name(Command command) {
    return kTable[static_cast<std::size_t>(command)].name;
}

bool runs_inline(Command command) {
    return kTable[static_cast<std::size_t>(command)].inline_;
}

// An unknown name gives false, the same as a known task command.
bool is_inline_command(std::string_view name) {
    const auto command = find_command(name);
    return command && runs_inline(*command);
}

} // namespace ombrevia

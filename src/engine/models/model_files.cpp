#include "engine/models/model_files.hpp"

#include <array>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/utf8.hpp"
#include "engine/state/engine_manager.hpp"
#include "platform/file_bytes.hpp"
#include "platform/os_error.hpp"
#include "text/data_url.hpp"
#include "text/path_component.hpp"

namespace ombrevia {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMinimumCheckpointSize = 1ull << 30;
constexpr std::array<std::string_view, 4> kPreviewSuffixes = {".png", ".jpg", ".jpeg",
                                                              ".preview.png"};

fs::path checkpoints_folder(const EngineRoot& root) {
    return root.models() / "checkpoints";
}

bool is_checkpoint_name(std::string_view name) {
    return name.ends_with(".safetensors") || name.ends_with(".ckpt");
}

std::optional<std::string> find_preview(const fs::path& folder, std::string_view name) {
    const auto dot = name.rfind('.');
    const std::string stem(name.substr(0, dot));
    for (const auto suffix : kPreviewSuffixes) {
        // Only a regular file is read: a FIFO or a link to a device there holds nothing up.
        if (auto bytes =
                platform::read_file_bytes(folder / (stem + std::string(suffix)), kPreviewSizeLimit))
            return encode_data_url("image/png", *bytes);
    }
    return std::nullopt;
}

// The name a stored file name is listed under: what text cannot hold becomes U+FFFD.
std::string listed_name(std::string_view stored) {
    return encode_utf8(decode_utf8_lossy(stored));
}

// The entry that a listed name stands for. Only a name with U+FFFD in it can be the repaired
// form of a stored name that is not text; that one is matched against the repaired names of
// the entries, since the page can hand back nothing else. Two entries listed alike are refused:
// deleting one of them would be a guess.
Result<fs::path> entry_for(const fs::path& folder, const std::string& name) {
    const fs::path target = folder / name;
    if (name.find("\xEF\xBF\xBD") == std::string::npos)
        return target;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec == std::errc::no_such_file_or_directory)
        return target;
    std::vector<fs::path> matches;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        if (listed_name(it->path().filename().native()) == name)
            matches.push_back(it->path());
    if (ec)
        return Err{platform::os_error_text(ec.value())};
    if (matches.size() > 1)
        return Err{"More than one file in the checkpoints folder is listed as " + name +
                   "; rename them apart to delete one"};
    return matches.empty() ? target : matches.front();
}

} // namespace

nlohmann::ordered_json to_json(const ModelInfo& model) {
    nlohmann::ordered_json j;
    j["name"] = model.name;
    j["size"] = model.size;
    j["preview_url"] = model.preview_url ? nlohmann::ordered_json(*model.preview_url) : nullptr;
    return j;
}

std::vector<ModelInfo> get_available_models(EngineManager& state) {
    std::vector<ModelInfo> models;
    const auto root = engine_root(state);
    if (!root || names_no_path(root->path().native()))
        return models;
    const fs::path folder = checkpoints_folder(*root);
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return models;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        // The entry itself: a link is skipped whatever it points to.
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        const std::string stored_name = it->path().filename().string();
        std::string name = listed_name(stored_name);
        if (!is_checkpoint_name(name))
            continue;
        const auto size = static_cast<std::uint64_t>(info.st_size);
        if (size < kMinimumCheckpointSize)
            continue;
        // Previews are looked up by the stored bytes, not by the display text.
        models.push_back({std::move(name), size, find_preview(folder, stored_name)});
    }
    return models;
}

Result<void> delete_model(EngineManager& state, const std::string& name) {
    const auto root = engine_root(state);
    if (!root)
        return {};
    if (auto plain = check_plain_file_name(name); !plain)
        return plain;
    if (names_no_path(root->path().native()))
        return {}; // nothing exists below it
    const auto target = entry_for(checkpoints_folder(*root), name);
    if (!target)
        return Err{target.error()};
    struct stat info {};
    if (::stat(target->c_str(), &info) != 0)
        return {};
    if (::unlink(target->c_str()) != 0)
        return Err{platform::os_error_text(errno)};
    return {};
}

} // namespace ombrevia

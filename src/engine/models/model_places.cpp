/*
 * Helpers for locating feature models on disk. They read a path's size through stat, which follows
 * links, and build the user's and the engine's Hugging Face hub folders. They also scan a cached
 * model's snapshot folders, stopping at the first snapshot that holds the wanted file.
 */
#include "engine/models/model_places.hpp"

#include <cstdlib>
#include <sys/stat.h>

#include "base/utf8.hpp"

namespace ombrevia {

namespace fs = std::filesystem;

std::optional<std::uint64_t> size_at(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

bool larger_than(const fs::path& path, std::uint64_t limit) {
    const auto size = size_at(path);
    // A path that cannot be stat'ed has no size, so it is never larger: a missing file counts as
    // too small.
    return size && *size > limit;
}

std::optional<fs::path> user_folder() {
    for (const char* name : {"USERPROFILE", "HOME"}) {
        const char* value = std::getenv(name);
        if (value && is_valid_utf8(value))
            return fs::path(value);
    }
    return std::nullopt;
}

std::optional<fs::path> user_hub_folder() {
    auto folder = user_folder();
    if (!folder)
        return std::nullopt;
    return *folder / ".cache" / "huggingface" / "hub";
}

fs::path engine_hub_folder(const EngineRoot& root) {
    return root.hf_cache() / "hub";
}

bool snapshot_holds(const fs::path& model_folder, std::string_view file) {
    std::error_code ec;
    fs::directory_iterator it(model_folder / "snapshots", ec);
    // Any listing error, a missing snapshots folder included, ends the loop and reads as no match.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (path_exists(it->path() / file))
            return true;
    }
    return false;
}

} // namespace ombrevia

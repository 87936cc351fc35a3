/*
 * Clears broken downloads from a Hugging Face hub cache. It looks at each folder in cache/hub
 * whose name starts with "models--" and is valid UTF-8, and searches each of its snapshot folders,
 * following links, for a file or folder whose name looks like weights. A snapshot without such a
 * name is removed. The whole model folder is removed when it had at least one snapshot folder and
 * none of them held weights.
 */
#include "engine/process/cache_repair.hpp"

#include <array>
#include <set>
#include <sys/stat.h>
#include <utility>

#include "base/utf8.hpp"

namespace ombrevia {

namespace {

namespace fs = std::filesystem;

// Only ASCII A to Z in the name is lowered, so the suffix must already be in lower case. For
// example, "MODEL.BIN" matches ".bin".
bool ends_with_ignoring_case(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size())
        return false;
    const auto tail = name.substr(name.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

bool is_folder(const fs::path& path, struct stat& info) {
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

using Visited = std::set<std::pair<dev_t, ino_t>>;

// Folders are followed through links; a folder already walked is not walked again, so a link
// back up the tree cannot recurse for ever.
bool holds_weights(const fs::path& folder, Visited& visited) {
    struct stat info {};
    // stat follows links, so the device and inode pair names the real folder. A second visit fails
    // the insert and returns false.
    if (!is_folder(folder, info) || !visited.insert({info.st_dev, info.st_ino}).second)
        return false;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // The name decides, whatever the entry is: a folder "model.bin" counts as weights.
        if (is_weight_file_name(it->path().filename().string()))
            return true;
        struct stat entry {};
        if (is_folder(it->path(), entry) && holds_weights(it->path(), visited))
            return true;
    }
    return false;
}

void clean_model_folder(const fs::path& model) {
    std::error_code ec;
    fs::directory_iterator it(model / "snapshots", ec);
    // Counts only folders, so a model with a missing or empty "snapshots" folder is left alone.
    int snapshots = 0;
    bool weights = false;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        struct stat info {};
        if (!is_folder(it->path(), info))
            continue;
        // A fresh visited set per snapshot: two snapshots that link to the same folder each search
        // it.
        Visited visited;
        if (holds_weights(it->path(), visited)) {
            weights = true;
        } else {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
        ++snapshots;
    }
    // Removes the model folder only when it had snapshots and none held weights, so folders are
    // never removed just because the listing failed.
    if (snapshots > 0 && !weights) {
        std::error_code ignored;
        fs::remove_all(model, ignored);
    }
}

} // namespace

bool is_weight_file_name(std::string_view name) {
    constexpr std::array<std::string_view, 4> kSuffixes = {".safetensors", ".bin", ".h5", ".onnx"};
    for (const auto suffix : kSuffixes)
        if (ends_with_ignoring_case(name, suffix))
            return true;
    return false;
}

void clean_hf_snapshots(const fs::path& cache) {
    std::error_code ec;
    fs::directory_iterator it(cache / "hub", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        struct stat info {};
        // The name tests run before stat, so entries with other names are never stat-ed.
        if (!name.starts_with("models--") || !is_valid_utf8(name) || !is_folder(it->path(), info))
            continue;
        clean_model_folder(it->path());
    }
}

} // namespace ombrevia

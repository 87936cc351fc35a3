#include "window/download_target.hpp"

#include <system_error>

namespace ombrevia::shell {

namespace {

bool is_blank_or_dot(char c) {
    return c == ' ' || c == '.';
}

// A cut at most `limit` bytes long that does not split a UTF-8 sequence.
std::size_t utf8_cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text.size();
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

// Where the extension begins ("." included); the end when there is none. A name that is all
// extension, like "mp4" after a stripped dot, has none.
std::size_t extension_start(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

// A dangling link counts as taken: writing through it would land somewhere else. A name that
// cannot be looked at is not: the download then fails rather than overwrite anything.
bool taken(const std::filesystem::path& path) {
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(path, ec).type();
    return type != std::filesystem::file_type::not_found &&
           type != std::filesystem::file_type::none;
}

} // namespace

std::filesystem::path download_folder(const char* special, const std::filesystem::path& home) {
    if (special && *special)
        return std::filesystem::path(special);
    return home / "Downloads";
}

std::string plain_file_name(std::string_view suggested) {
    std::string name;
    name.reserve(suggested.size());
    for (char c : suggested) {
        const auto byte = static_cast<unsigned char>(c);
        name.push_back(c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F ? '_' : c);
    }
    std::size_t begin = 0, end = name.size();
    while (begin < end && is_blank_or_dot(name[begin]))
        ++begin;
    while (end > begin && is_blank_or_dot(name[end - 1]))
        --end;
    name = name.substr(begin, end - begin);
    if (name.empty())
        return "download";
    if (name.size() <= kMaxNameBytes)
        return name;
    // Too long: shorten the stem and keep a short extension.
    const std::string_view view(name);
    std::string_view extension = view.substr(extension_start(view));
    if (extension.size() > 16)
        extension = {};
    const std::string_view stem = view.substr(0, view.size() - extension.size());
    return std::string(stem.substr(0, utf8_cut(stem, kMaxNameBytes - extension.size()))) +
           std::string(extension);
}

std::filesystem::path unused_path(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::path path = folder / name;
    if (!taken(path))
        return path;
    const std::size_t split = extension_start(name);
    const std::string stem = name.substr(0, split), extension = name.substr(split);
    for (unsigned n = 1;; ++n) {
        path = folder / (stem + " (" + std::to_string(n) + ")" + extension);
        if (!taken(path))
            return path;
    }
}

} // namespace ombrevia::shell

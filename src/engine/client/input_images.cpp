/*
 * Writes an image into the engine's input folder, either decoded from a data URL or copied from a
 * file on disk. Both entry points check the file name first, then resolve and create the folder,
 * then obtain the bytes, and only then write them. A bad name therefore touches nothing, while a
 * bad data URL or source path fails after the folder may already have been created.
 */
#include "engine/client/input_images.hpp"

#include <filesystem>
#include <optional>

#include "engine/state/engine_manager.hpp"
#include "platform/file_bytes.hpp"
#include "platform/file_in_folder.hpp"
#include "platform/os_error.hpp"
#include "text/data_url.hpp"
#include "text/path_component.hpp"

namespace ombrevia {

namespace {

namespace fs = std::filesystem;

// The input folder, created with its missing parents.
Result<fs::path> prepare_input_folder(EngineManager& state) {
    const auto root = engine_root(state);
    if (!root)
        return Err{root.error()};
    // A root that names_no_path rejects fails with kNulInPathText before any directory is created.
    if (names_no_path(root->path().native()))
        return Err{std::string(kNulInPathText)};
    fs::path folder = root->input();
    std::error_code ec;
    // If the folder already exists, create_directories reports no error, so repeated saves reuse
    // it.
    fs::create_directories(folder, ec);
    if (ec)
        return Err{platform::os_error_text(ec.value())};
    return folder;
}

} // namespace

Result<void> save_input_image(EngineManager& state, const std::string& data_url,
                              const std::string& filename) {
    if (auto plain = check_plain_file_name(filename); !plain)
        return plain;
    auto folder = prepare_input_folder(state);
    if (!folder)
        return Err{folder.error()};
    auto bytes = decode_data_url(data_url);
    if (!bytes)
        return Err{bytes.error()};
    return platform::write_file_in_folder(*folder, filename, *bytes);
}

Result<void> copy_input_image(EngineManager& state, const std::string& src_path,
                              const std::string& filename) {
    if (auto plain = check_plain_file_name(filename); !plain)
        return plain;
    auto folder = prepare_input_folder(state);
    if (!folder)
        return Err{folder.error()};
    std::error_code ec;
    // A path that names_no_path rejects and a missing file fail with the same text; an error from
    // exists also counts as missing.
    if (names_no_path(src_path) || !fs::exists(src_path, ec))
        return Err{"Source file does not exist: " + src_path};
    auto bytes = platform::read_file_bytes(src_path);
    if (!bytes)
        return Err{bytes.error()};
    return platform::write_file_in_folder(*folder, filename, *bytes);
}

} // namespace ombrevia

/*
 * Skips the write when the file already holds the content; otherwise it writes a ".tmp" file
 * beside the target and renames it over the target.
 */
#include "write_if_changed.hpp"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace ombrevia::embed {

namespace fs = std::filesystem;

Result<bool> write_if_changed(const fs::path& file, std::string_view content) {
    {
        // The scope closes the file before any write; a missing file simply falls through to
        // writing.
        std::ifstream in(file, std::ios::binary);
        if (in) {
            const std::string current((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
            if (current == content) {
                return false;
            }
        }
    }
    std::error_code ec;
    // A bare file name has no parent folder to create.
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path(), ec);
        if (ec) {
            return Err{"cannot create " + file.parent_path().string() + ": " + ec.message()};
        }
    }
    // Written beside and renamed, so an interrupted build never leaves half a file.
    const fs::path temporary = file.string() + ".tmp";
    {
        // trunc overwrites any ".tmp" left from an earlier run.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // A stream that failed to open or write fails the flush.
        if (!out.flush()) {
            return Err{"cannot write " + temporary.string()};
        }
    }
    // rename replaces an existing target.
    fs::rename(temporary, file, ec);
    if (ec) {
        return Err{"cannot replace " + file.string() + ": " + ec.message()};
    }
    return true;
}

} // namespace ombrevia::embed

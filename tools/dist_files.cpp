/*
 * Reads every regular file below a folder, including through symlinked folders, into memory with
 * its request path, and sorts the result.
 */
#include "dist_files.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace ombrevia::embed {

namespace fs = std::filesystem;

Result<std::vector<unsigned char>> read_file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return Err{"cannot open " + file.string()};
    }
    // The whole file is read through stream iterators.
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    // Reaching end of file is normal; only badbit marks a read error.
    if (in.bad()) {
        return Err{"cannot read " + file.string()};
    }
    return bytes;
}

Result<std::vector<DistFile>> read_dist_files(const fs::path& dist) {
    std::error_code ec;
    if (!fs::is_directory(dist, ec)) {
        return Err{"not a folder: " + dist.string()};
    }
    std::vector<DistFile> files;
    // Errors go into ec, which ends the loop and is reported after it.
    fs::recursive_directory_iterator it(dist, fs::directory_options::follow_directory_symlink, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Folders and other non-regular entries are skipped.
        if (!it->is_regular_file(ec)) {
            continue;
        }
        Result<std::vector<unsigned char>> bytes = read_file_bytes(it->path());
        if (!bytes) {
            return Err{bytes.error()};
        }
        // dist/assets/app.js becomes "/assets/app.js", with "/" separators on every platform.
        const std::string relative = it->path().lexically_relative(dist).generic_string();
        files.push_back({"/" + relative, std::move(*bytes)});
    }
    if (ec) {
        return Err{"cannot list " + dist.string() + ": " + ec.message()};
    }
    std::sort(files.begin(), files.end(),
              [](const DistFile& a, const DistFile& b) { return a.request_path < b.request_path; });
    return files;
}

} // namespace ombrevia::embed

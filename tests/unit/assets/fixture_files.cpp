/*
 * Reads the fixture folder named by OMBREVIA_ASSETS_FIXTURE_DIST without going through the
 * embedder: each regular file becomes a request path of "/" plus its relative path with forward
 * slashes, sorted, and fixture_bytes maps such a path back to the file's bytes.
 */
#include "fixture_files.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace ombrevia::assets::testing {

std::filesystem::path fixture_dist() {
    return OMBREVIA_ASSETS_FIXTURE_DIST;
}

std::vector<std::string> fixture_request_paths() {
    std::vector<std::string> paths;
    for (const auto& e : std::filesystem::recursive_directory_iterator(fixture_dist())) {
        if (e.is_regular_file()) {
            std::string path = "/";
            path += e.path().lexically_relative(fixture_dist()).generic_string();
            paths.push_back(std::move(path));
        }
    }
    // Directory iteration order is unspecified, so the list is sorted before it is returned.
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<unsigned char> fixture_bytes(std::string_view request_path) {
    // substr(1) drops the leading '/', which would otherwise make the right-hand path absolute and
    // replace the folder in the join; request_path must not be empty, or substr throws.
    return file_bytes(fixture_dist() / std::filesystem::path(request_path.substr(1)));
}

std::vector<unsigned char> file_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened yields an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace ombrevia::assets::testing

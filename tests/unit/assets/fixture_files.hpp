#pragma once
// The fixture dist folder on disk, read independently of the embedder.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ombrevia::assets::testing {

std::filesystem::path fixture_dist();

// Every file below the folder, as request paths ("/" + relative path).
std::vector<std::string> fixture_request_paths();

std::vector<unsigned char> fixture_bytes(std::string_view request_path);

std::vector<unsigned char> file_bytes(const std::filesystem::path& file);

} // namespace ombrevia::assets::testing

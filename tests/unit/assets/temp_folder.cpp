/*
 * Makes a uniquely named folder with mkdtemp, writes files into it by relative path, and removes
 * it recursively on destruction.
 */
#include "temp_folder.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace ombrevia::assets::testing {

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "assets-test-XXXXXX").string();
    // mkdtemp fills in the X's inside pattern's own buffer. On failure path_ stays empty, and the
    // destructor then removes nothing.
    if (::mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
}

TempFolder::~TempFolder() {
    // The error_code overload keeps remove_all from throwing out of the destructor.
    std::error_code ec;
    if (!path_.empty()) {
        std::filesystem::remove_all(path_, ec);
    }
}

void TempFolder::write(std::string_view relative, std::string_view content) const {
    const std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
}

} // namespace ombrevia::assets::testing

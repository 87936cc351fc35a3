#pragma once
// The Windows programs and PowerShell scripts of the managed setup and the extension
// installer, as exact texts. The Linux build does the same jobs with libcurl and libarchive.
#include <string>

#include "engine/windows_texts/windows_commands.hpp"

namespace ombrevia {

// powershell -Command: download the release archive, from the pinned release's folder.
WindowsCommand managed_download_command(const std::string& address, const std::string& archive);
// tar -xf {archive} -C {folder}
WindowsCommand managed_extract_command(const std::string& archive, const std::string& folder);

struct ExtensionScriptValues {
    std::string archive_file;    // "{temp}\{folder}.zip"
    std::string archive_address; // "{repo}/archive/{commit}.zip"
    std::string temp_folder;
    std::string folder_name;
    std::string custom_nodes;
};

// One command line that downloads the extension's archive, unpacks it into a temporary folder
// and moves the first folder found there to the extension's place.
std::string extension_install_script(const ExtensionScriptValues& values);
// powershell -Command {script}
WindowsCommand extension_install_command(const ExtensionScriptValues& values);

} // namespace ombrevia

/*
 * Assembles the Windows download, extract and extension-install commands, quoting each value
 * placed inside a PowerShell script with the single-quote escaper so that it stays literal. The
 * extension script is kept as a list of statements, joined by semicolons into one -Command text.
 */
#include "engine/windows_texts/powershell_scripts.hpp"

namespace ombrevia {

namespace {

std::string q(const std::string& value) {
    return powershell_single_quoted(value);
}

} // namespace

WindowsCommand managed_download_command(const std::string& address, const std::string& archive) {
    return {"powershell",
            {"-Command", "$ProgressPreference = 'SilentlyContinue'; Invoke-WebRequest -Uri " +
                             q(address) + " -OutFile " + q(archive) +
                             "; Write-Host 'Download complete.'"}};
}

WindowsCommand managed_extract_command(const std::string& archive, const std::string& folder) {
    // tar runs directly, not through PowerShell, so its paths go as separate arguments without
    // quoting.
    return {"tar", {"-xf", archive, "-C", folder}};
}

std::string extension_install_script(const ExtensionScriptValues& v) {
    const std::string zip = q(v.archive_file);
    // Stale copies of the archive and the temporary folder from an earlier run are removed first,
    // so the download and Expand-Archive start clean.
    const std::string statements[] = {
        "$ProgressPreference = 'SilentlyContinue'",
        "if (Test-Path " + zip + ") { Remove-Item " + zip + " -Force }",
        "Invoke-WebRequest -Uri " + q(v.archive_address) + " -OutFile " + zip,
        "$tempDir = Join-Path " + q(v.temp_folder) + " " + q("temp_extract_" + v.folder_name),
        "if (Test-Path $tempDir) { Remove-Item $tempDir -Recurse -Force }",
        "New-Item -ItemType Directory -Path $tempDir | Out-Null",
        "Expand-Archive -Path " + zip + " -DestinationPath $tempDir -Force",
        "$extracted = Get-ChildItem -Path $tempDir | Where-Object { $_.PSIsContainer } | "
        "Select-Object -First 1",
        "if ($extracted) { $target = Join-Path " + q(v.custom_nodes) + " " + q(v.folder_name) +
            "; if (Test-Path $target) { Remove-Item $target -Recurse -Force }; Move-Item -Path "
            "$extracted.FullName -Destination $target } else { throw 'Could not find extracted "
            "folder in ZIP' }",
        "Remove-Item $tempDir -Recurse -Force",
        "Remove-Item " + zip + " -ErrorAction SilentlyContinue",
    };
    std::string script;
    for (const auto& statement : statements)
        script.append(script.empty() ? "" : "; ").append(statement);
    return script;
}

WindowsCommand extension_install_command(const ExtensionScriptValues& values) {
    return {"powershell", {"-Command", extension_install_script(values)}};
}

} // namespace ombrevia

/*
 * Tests the builders of Windows commands, each a program with an argument list: powershell with
 * -Command and one script string, or tar for extraction. Every value goes into a single-quoted
 * PowerShell literal with each quote in it doubled, so no path or address can end its literal. The
 * extension script removes any earlier zip and temporary folder, downloads, expands into the
 * temporary folder, moves the first folder found there to the target, and cleans up.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/outside_sources.hpp"
#include "config/setup_addresses.hpp"
#include "engine/windows_texts/powershell_scripts.hpp"

using namespace ombrevia;

TEST(PowerShellScripts, ManagedDownloadAndExtraction) {
    // The output path holds an apostrophe, which must come out doubled in the -OutFile literal.
    const auto download = managed_download_command(
        "https://example.org/releases/download/v0.3.64/ComfyUI_windows_portable_cpu.7z",
        "C:\\Users\\O'Neil\\AppData\\Roaming\\com.tarvel.ombrevia\\managed_comfyui\\"
        "ComfyUI_windows_portable_cpu.7z");
    EXPECT_EQ(download.program, "powershell");
    ASSERT_EQ(download.args.size(), 2u);
    // The whole script is one argument after -Command, not split on spaces.
    EXPECT_EQ(download.args[0], "-Command");
    EXPECT_EQ(download.args[1],
              "$ProgressPreference = 'SilentlyContinue'; Invoke-WebRequest -Uri "
              "'https://example.org/releases/download/v0.3.64/ComfyUI_windows_portable_cpu.7z' "
              "-OutFile 'C:\\Users\\O''Neil\\AppData\\Roaming\\com.tarvel.ombrevia\\"
              "managed_comfyui\\ComfyUI_windows_portable_cpu.7z'; Write-Host 'Download complete.'");

    // Extraction runs tar with -C for the destination instead of a PowerShell script.
    const auto extract = managed_extract_command("C:\\m\\a.7z", "C:\\m");
    EXPECT_EQ(extract.program, "tar");
    EXPECT_EQ(extract.args, (std::vector<std::string>{"-xf", "C:\\m\\a.7z", "-C", "C:\\m"}));
}

// Every setup gets the release the patches and the installer's package runs were made for.
TEST(PowerShellScripts, ThePortableDownloadNamesReleaseV0364) {
    ::unsetenv("OMBREVIA_RELEASE_DOWNLOAD_URL");
    // With the override variable unset the release folder is the built-in one, and each asset name
    // comes from one of the two portable entries.
    const std::string folder = setup_addresses_from_environment().release_download;
    for (const auto* portable : {&kPortableNvidia, &kPortableCpu}) {
        const std::string asset(portable->name);
        const auto download =
            managed_download_command(folder + asset, "C:\\managed_comfyui\\" + asset);
        ASSERT_EQ(download.args.size(), 2u);
        const std::string& script = download.args[1];
        EXPECT_NE(script.find("-Uri 'https://github.com/comfyanonymous/ComfyUI/releases/download/"
                              "v0.3.64/" +
                              asset + "'"),
                  std::string::npos)
            << script;
        // No address may point at a floating latest release.
        EXPECT_EQ(script.find("latest"), std::string::npos) << script;
    }
}

TEST(PowerShellScripts, ExtensionInstallScript) {
    // In order: zip path, download address, temporary folder, extension name and target folder.
    const ExtensionScriptValues values{
        "C:\\Temp\\ComfyUI_VLM_nodes.zip",
        "https://github.com/o/ComfyUI_VLM_nodes/archive/"
        "1ca496c1c8e8ada94d7d2644b8a7d4b3dc9729b3.zip",
        "C:\\Temp",
        "ComfyUI_VLM_nodes",
        "D:\\Engine\\ComfyUI\\custom_nodes",
    };
    // The temporary folder is the extension name with temp_extract_ before it; an archive holding
    // no folder throws before the cleanup, and the last zip removal ignores a failure.
    const std::string expected =
        "$ProgressPreference = 'SilentlyContinue'; "
        "if (Test-Path 'C:\\Temp\\ComfyUI_VLM_nodes.zip') "
        "{ Remove-Item 'C:\\Temp\\ComfyUI_VLM_nodes.zip' -Force }; "
        "Invoke-WebRequest -Uri "
        "'https://github.com/o/ComfyUI_VLM_nodes/archive/"
        "1ca496c1c8e8ada94d7d2644b8a7d4b3dc9729b3.zip' "
        "-OutFile 'C:\\Temp\\ComfyUI_VLM_nodes.zip'; "
        "$tempDir = Join-Path 'C:\\Temp' 'temp_extract_ComfyUI_VLM_nodes'; "
        "if (Test-Path $tempDir) { Remove-Item $tempDir -Recurse -Force }; "
        "New-Item -ItemType Directory -Path $tempDir | Out-Null; "
        "Expand-Archive -Path 'C:\\Temp\\ComfyUI_VLM_nodes.zip' -DestinationPath $tempDir -Force; "
        "$extracted = Get-ChildItem -Path $tempDir | Where-Object { $_.PSIsContainer } | "
        "Select-Object -First 1; "
        "if ($extracted) { $target = Join-Path 'D:\\Engine\\ComfyUI\\custom_nodes' "
        "'ComfyUI_VLM_nodes'; if (Test-Path $target) { Remove-Item $target -Recurse -Force }; "
        "Move-Item -Path $extracted.FullName -Destination $target } "
        "else { throw 'Could not find extracted folder in ZIP' }; "
        "Remove-Item $tempDir -Recurse -Force; "
        "Remove-Item 'C:\\Temp\\ComfyUI_VLM_nodes.zip' -ErrorAction SilentlyContinue";
    EXPECT_EQ(extension_install_script(values), expected);
    const auto command = extension_install_command(values);
    EXPECT_EQ(command.program, "powershell");
    // The command wraps exactly the string that extension_install_script returns.
    EXPECT_EQ(command.args, (std::vector<std::string>{"-Command", expected}));
}

TEST(PowerShellScripts, EveryValueStaysInsideItsQuotes) {
    // Every field holds a quote, and the address holds one that would run a command if it closed
    // its literal.
    const ExtensionScriptValues values{"C:\\T\\it's.zip", "https://h/o/r'; calc; '/x.zip",
                                       "C:\\T'mp", "it's",
                                       "D:\\a\xe2\x80\x99"
                                       "b"};
    const std::string script = extension_install_script(values);
    // Each value must appear whole inside its literal with its quotes doubled; the multibyte
    // sequence in the target value is doubled as well.
    for (const char* quoted : {"'C:\\T\\it''s.zip'", "'https://h/o/r''; calc; ''/x.zip'",
                               "'C:\\T''mp'", "'temp_extract_it''s'", "'it''s'",
                               "'D:\\a\xe2\x80\x99\xe2\x80\x99"
                               "b'"})
        EXPECT_NE(script.find(quoted), std::string::npos) << quoted;
    // The address's quote never appears alone, so what follows it stays inside the string.
    EXPECT_EQ(script.find("r'; calc"), std::string::npos);
}

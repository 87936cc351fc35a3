/*
 * Builds a PowerShell command line that invokes the first argument through the call operator,
 * quoting each other argument only when it holds characters outside a small set.
 */
#include "engine/windows_texts/powershell_launch_text.hpp"

#include <algorithm>
#include <string_view>

#include "engine/windows_texts/windows_commands.hpp"

namespace ombrevia {

namespace {

// PowerShell takes these as a plain word in argument position.
bool plain_word(std::string_view arg) {
    // An empty argument counts as not plain, so it is quoted as '' rather than vanishing.
    return !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.' || c == '=' || c == ':' || c == '/' || c == '\\' ||
               c == '+';
    });
}

} // namespace

std::string powershell_launch_text(const std::vector<std::string>& argv) {
    if (argv.empty())
        return {};
    // The & makes PowerShell run the quoted path as a command instead of echoing it as a string.
    std::string text = "& " + powershell_single_quoted(argv.front());
    for (auto arg = argv.begin() + 1; arg != argv.end(); ++arg)
        text += " " + (plain_word(*arg) ? *arg : powershell_single_quoted(*arg));
    return text;
}

} // namespace ombrevia

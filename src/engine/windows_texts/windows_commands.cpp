/*
 * Builds the fixed Windows command descriptions and the PowerShell single-quote escaper they rely
 * on. The escaper scans byte by byte, doubling any quote character the helper recognises, whether
 * ASCII or a three-byte UTF-8 typographic one, and copying everything else unchanged.
 */
#include "engine/windows_texts/windows_commands.hpp"

namespace ombrevia {

namespace {

// U+2018, U+2019, U+201A, U+201B in UTF-8: E2 80 98..9B.
std::size_t single_quote_length(std::string_view text, std::size_t i) {
    if (text[i] == '\'')
        return 1;
    // The check i + 2 < size keeps the three-byte read inside the text; a truncated E2 80 at the
    // end is copied as plain bytes.
    if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
        static_cast<unsigned char>(text[i + 1]) == 0x80) {
        const auto c = static_cast<unsigned char>(text[i + 2]);
        if (c >= 0x98 && c <= 0x9B)
            return 3;
    }
    return 0;
}

} // namespace

std::string powershell_single_quoted(std::string_view text) {
    std::string out = "'";
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t q = single_quote_length(text, i);
        if (q) {
            out.append(text.substr(i, q));
            // The quote is appended twice in its own form, so it's becomes 'it''s'.
            out.append(text.substr(i, q));
            i += q;
        } else {
            out.push_back(text[i++]);
        }
    }
    out.push_back('\'');
    return out;
}

WindowsCommand engine_launch_command(std::string launch_text) {
    return {"powershell", {"-NoProfile", "-Command", std::move(launch_text)}};
}

WindowsCommand taskkill_tree_command(long pid) {
    return {"taskkill", {"/F", "/T", "/PID", std::to_string(pid)}};
}

WindowsCommand managed_python_cleanup_command() {
    return {"powershell", {"-Command", std::string(kManagedPythonScript)}};
}

WindowsCommand port_cleanup_command() {
    return {"powershell", {"-Command", std::string(kPortScript)}};
}

WindowsCommand gpu_query_command() {
    return {"powershell", {"-NoProfile", "-Command", std::string(kGpuQuery)}};
}

} // namespace ombrevia

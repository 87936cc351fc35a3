#pragma once
// Scratch folders, fixture files and stand-in interpreters for the patch, installer and
// managed-setup tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/process_spawn.hpp"

namespace ombrevia::test {

namespace fs = std::filesystem;

struct ScratchFolder {
    fs::path path;
    ScratchFolder() {
        std::string tmpl = (fs::temp_directory_path() / "omb-setup-XXXXXX").string();
        path = fs::path(::mkdtemp(tmpl.data()));
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

inline fs::path fixture(const std::string& name) {
    return fs::path(__FILE__).parent_path().parent_path() / "fixtures" / name;
}

inline std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& file, const std::string& text, bool executable = false) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    if (executable)
        fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                        fs::perm_options::replace);
}

inline std::string to_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// The real interpreter behind whatever "python3" on PATH is (a version manager's shim
// dispatches on its own name, so it cannot be linked under another).
inline std::string find_real_python() {
    platform::SpawnRequest request;
    request.program = "python3";
    request.args = {"-c", "import sys; print(sys.executable, end='')"};
    auto run = platform::run_captured(request);
    if (!run || run->wait_status != 0 || run->out.empty())
        throw std::runtime_error("no python3 for the tests");
    return run->out;
}

inline const std::string& real_python() {
    static const std::string path = find_real_python();
    return path;
}

inline std::string sh_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// "python_embeded/python.exe" (or the folder given) that runs the real interpreter.
inline fs::path install_python(const fs::path& root, const std::string& folder = "python_embeded") {
    const fs::path exe = root / folder / "python.exe";
    write_file(exe, "#!/bin/sh\nexec " + sh_quoted(real_python()) + " \"$@\"\n", true);
    return exe;
}

// An interpreter that only records each run: its working folder, PYTHONUTF8 and its
// arguments, one line per run, fields separated by tabs.
inline fs::path install_recording_python(const fs::path& root, const fs::path& log) {
    const fs::path exe = root / "python_embeded" / "python.exe";
    write_file(exe,
               "#!/bin/sh\n"
               "{ printf '%s\\t%s' \"$(pwd -P)\" \"${PYTHONUTF8-unset}\"\n"
               "  for a in \"$@\"; do printf '\\t%s' \"$a\"; done\n"
               "  printf '\\n'; } >> " +
                   sh_quoted(log.string()) + "\n",
               true);
    return exe;
}

inline std::vector<std::vector<std::string>> recorded_runs(const fs::path& log) {
    std::vector<std::vector<std::string>> runs;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        runs.push_back(fields);
    }
    return runs;
}

} // namespace ombrevia::test

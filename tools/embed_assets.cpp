// Build-time tool: turns the built page into a C++ source holding its compressed files.
//   embed_assets <dist_dir> <out.cpp>
//   embed_assets --bytes <file> <symbol> <out.cpp>
#include <cstdio>
#include <string>
#include <string_view>

#include "asset_table.hpp"
#include "dist_files.hpp"
#include "generated_sources.hpp"
#include "write_if_changed.hpp"

namespace {

using ombrevia::Err;
using ombrevia::Result;

constexpr const char* kUsage = "usage: embed_assets <dist_dir> <out.cpp>\n"
                               "       embed_assets --bytes <file> <symbol> <out.cpp>\n";

// Bytes mode: one file becomes an array named after symbol.
Result<std::string> bytes_source(const char* file, const char* symbol) {
    Result<std::vector<unsigned char>> bytes = ombrevia::embed::read_file_bytes(file);
    if (!bytes) {
        return Err{bytes.error()};
    }
    return ombrevia::embed::byte_array_source(*bytes, symbol);
}

// Exit code 1 is for a failed run; usage errors return 2.
int fail(const std::string& message) {
    std::fprintf(stderr, "embed_assets: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // Bytes mode needs exactly four arguments after the program name.
    const bool bytes_mode = argc == 5 && std::string_view(argv[1]) == "--bytes";
    // The folder form needs exactly two operands, and a first operand starting with "--" is a
    // usage error rather than a folder name.
    if (!bytes_mode && (argc != 3 || std::string_view(argv[1]).starts_with("--"))) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const Result<std::string> source = bytes_mode
                                           ? bytes_source(argv[2], argv[3])
                                           : ombrevia::embed::asset_table_source_for(argv[1]);
    if (!source) {
        return fail(source.error());
    }
    // The output path is last in both forms: argv[2] for a folder, argv[4] for bytes.
    const char* out = argv[argc - 1];
    // An unchanged output keeps its timestamp.
    const Result<bool> written = ombrevia::embed::write_if_changed(out, *source);
    if (!written) {
        return fail(written.error());
    }
    return 0;
}

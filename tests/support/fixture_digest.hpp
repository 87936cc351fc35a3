#pragma once
// The content digest a test's own archive must carry, worked out from the entries the test
// wrote rather than from what the program unpacked: SHA-256 over "F path\0{hex SHA-256}\n" per
// file and "L path\0target\n" per link below the top folder, sorted by path bytes.
#include <map>
#include <openssl/evp.h>
#include <string>
#include <vector>

#include "support/archive_writer.hpp"

namespace ombrevia::test {

inline std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        static constexpr char kDigits[] = "0123456789abcdef";
        hex.push_back(kDigits[digest[i] >> 4]);
        hex.push_back(kDigits[digest[i] & 15]);
    }
    return hex;
}

// `top` is the archive's top folder, without a "/"; entries outside it do not count.
inline std::string fixture_digest(const std::vector<ArchiveEntry>& entries,
                                  const std::string& top) {
    std::map<std::string, std::string> contents; // for hard links, which unpack as files
    for (const auto& e : entries)
        if (e.kind == ArchiveEntry::file)
            contents[e.name] = e.content;
    std::map<std::string, std::string> lines; // ordered by path bytes
    const std::string prefix = top + "/";
    for (const auto& e : entries) {
        if (!e.name.starts_with(prefix) || e.kind == ArchiveEntry::folder)
            continue;
        const std::string path = e.name.substr(prefix.size());
        if (e.kind == ArchiveEntry::symlink)
            lines[path] = "L " + path + '\0' + e.content + "\n";
        else
            lines[path] =
                "F " + path + '\0' +
                sha256_hex(e.kind == ArchiveEntry::file ? e.content : contents[e.content]) + "\n";
    }
    std::string all;
    for (const auto& [path, line] : lines)
        all += line;
    return sha256_hex(all);
}

} // namespace ombrevia::test

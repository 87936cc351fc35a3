/*
 * Finds the single script bundle among the dist files and formats the Base64 SHA-256 of its bytes
 * as a quoted "sha256-" source.
 */
#include "script_digest.hpp"

#include <openssl/evp.h>

namespace ombrevia::embed {

Result<std::string> sha256_base64(std::span<const unsigned char> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr) != 1) {
        return Err{"SHA-256 failed"};
    }
    // Four characters per three input bytes, rounded up, plus the NUL that EVP_EncodeBlock writes;
    // SHA-256's 32 bytes give 44 characters.
    unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(base64, digest, static_cast<int>(digest_size));
    // The returned length excludes the NUL.
    return std::string(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(length));
}

Result<std::string> script_digest(const std::vector<DistFile>& files) {
    const DistFile* bundle = nullptr;
    std::string names;
    int count = 0;
    for (const DistFile& f : files) {
        // Nested paths such as "/assets/x/y.js" also match.
        if (f.request_path.starts_with("/assets/") && f.request_path.ends_with(".js")) {
            bundle = &f;
            // The names are collected only for the error message.
            names += (count++ == 0 ? "" : ", ") + f.request_path;
        }
    }
    if (count != 1) {
        return Err{"expected exactly one script bundle (a .js file below assets/), found " +
                   std::to_string(count) + (count == 0 ? "" : ": " + names)};
    }
    Result<std::string> digest = sha256_base64(bundle->bytes);
    if (!digest) {
        return digest;
    }
    // The single quotes belong in the policy source expression.
    return "'sha256-" + *digest + "'";
}

} // namespace ombrevia::embed

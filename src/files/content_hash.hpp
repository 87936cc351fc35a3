#pragma once
// The hashing the tree digests share: one of OpenSSL's message digests fed piece by piece, and
// a file's bytes read into it without following a link.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/unique_fd.hpp"

struct evp_md_ctx_st;

namespace ombrevia {

class ContentHash {
  public:
    enum class Kind { sha1, sha256 };
    explicit ContentHash(Kind kind);

    void add(const void* data, std::size_t size);
    void add(std::string_view bytes) { add(bytes.data(), bytes.size()); }
    // The digest's bytes, or in lower-case hex; either ends the hash. Fails with "could not
    // compute a SHA-1 digest" (or SHA-256).
    Result<std::string> bytes();
    Result<std::string> hex();

  private:
    struct Closer {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    Kind kind_;
    std::unique_ptr<evp_md_ctx_st, Closer> ctx_;
};

// Lower-case hex of raw bytes.
std::string hex_of(std::string_view bytes);

// A regular file, opened for reading and never through a link; its size and whether its owner
// may execute it, as it was opened.
struct PlainFile {
    platform::UniqueFd fd;
    std::uint64_t size = 0;
    bool executable = false;
};
Result<PlainFile> open_plain_file(const std::filesystem::path& file);

// Feeds everything the file holds from where it stands to the hash; answers how many bytes.
Result<std::uint64_t> hash_file_bytes(const PlainFile& file, ContentHash& hash);

} // namespace ombrevia

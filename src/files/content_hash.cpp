/*
 * Wraps an OpenSSL digest context: add() feeds it, and bytes() or hex() finishes it. Any OpenSSL
 * failure drops the context, so later adds do nothing and the final call reports the error. It
 * also opens regular files without following links, and open_plain_file's descriptor is what
 * hash_file_bytes reads to its end into such a hash.
 */
#include "files/content_hash.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include "platform/os_error.hpp"

namespace ombrevia {

void ContentHash::Closer::operator()(evp_md_ctx_st* ctx) const {
    EVP_MD_CTX_free(ctx);
}

ContentHash::ContentHash(Kind kind) : kind_(kind), ctx_(EVP_MD_CTX_new()) {
    const EVP_MD* md = kind == Kind::sha1 ? EVP_sha1() : EVP_sha256();
    // A context that could not be made, or could not be set up, ends up null, and bytes() then
    // returns the error.
    if (ctx_ && EVP_DigestInit_ex(ctx_.get(), md, nullptr) != 1)
        ctx_.reset();
}

void ContentHash::add(const void* data, std::size_t size) {
    if (ctx_ && EVP_DigestUpdate(ctx_.get(), data, size) != 1)
        ctx_.reset();
}

Result<std::string> ContentHash::bytes() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const bool made = ctx_ && EVP_DigestFinal_ex(ctx_.get(), digest, &size) == 1;
    // Reset whether or not finishing worked, so a second call fails instead of finishing the same
    // context twice.
    ctx_.reset();
    if (!made)
        return Err{std::string("could not compute a ") +
                   (kind_ == Kind::sha1 ? "SHA-1" : "SHA-256") + " digest"};
    return std::string(reinterpret_cast<const char*>(digest), size);
}

Result<std::string> ContentHash::hex() {
    auto made = bytes();
    if (!made)
        return made;
    return hex_of(*made);
}

std::string hex_of(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // For example, byte 0xA7 gives kDigits[10] 'a', then kDigits[7] '7'.
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 15]);
    }
    return out;
}

Result<PlainFile> open_plain_file(const std::filesystem::path& file) {
    // Never through a link, and never waiting on a pipe put where a file stood.
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return Err{platform::os_error_text(errno)};
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return Err{platform::os_error_text(errno)};
    // Checked on the opened descriptor, so this is the type of what was actually opened, whatever
    // the name leads to later.
    if (!S_ISREG(info.st_mode))
        return Err{"Not a file: " + file.string()};
    // git looks at the owner's execute bit alone: 0654 and 0645 are plain files to it.
    return PlainFile{std::move(fd), static_cast<std::uint64_t>(info.st_size),
                     (info.st_mode & S_IXUSR) != 0};
}

Result<std::uint64_t> hash_file_bytes(const PlainFile& file, ContentHash& hash) {
    std::array<char, 1 << 16> block;
    std::uint64_t total = 0;
    for (;;) {
        // Reads to end of file without looking at the size noted at opening, so the returned total
        // may differ from it.
        const ssize_t got = ::read(file.fd.get(), block.data(), block.size());
        if (got == 0)
            return total;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Err{platform::os_error_text(errno)};
        }
        hash.add(block.data(), static_cast<std::size_t>(got));
        total += static_cast<std::uint64_t>(got);
    }
}

} // namespace ombrevia

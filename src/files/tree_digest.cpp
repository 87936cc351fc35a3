#include "files/tree_digest.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

namespace ombrevia {

namespace fs = std::filesystem;

namespace {

struct DigestCloser {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

class Sha256 {
  public:
    Sha256() : ctx_(EVP_MD_CTX_new()) {
        if (ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
            ctx_.reset();
    }
    bool ok() const { return ctx_ != nullptr; }
    void add(const void* data, std::size_t size) {
        if (ctx_ && EVP_DigestUpdate(ctx_.get(), data, size) != 1)
            ctx_.reset();
    }
    void add(std::string_view text) { add(text.data(), text.size()); }
    // Lower-case hex; empty when the digest could not be made.
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (!ctx_ || EVP_DigestFinal_ex(ctx_.get(), digest, &size) != 1)
            return {};
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < size; ++i) {
            out.push_back(kDigits[digest[i] >> 4]);
            out.push_back(kDigits[digest[i] & 15]);
        }
        return out;
    }

  private:
    std::unique_ptr<EVP_MD_CTX, DigestCloser> ctx_;
};

Err fs_error(const std::error_code& ec) {
    return Err{platform::os_error_text(ec.value())};
}

Result<std::string> file_digest(const fs::path& file) {
    // Never through a link: a link is hashed as its target text.
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return Err{platform::os_error_text(errno)};
    Sha256 sha;
    std::array<char, 1 << 16> block;
    for (;;) {
        const ssize_t got = ::read(fd.get(), block.data(), block.size());
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Err{platform::os_error_text(errno)};
        }
        sha.add(block.data(), static_cast<std::size_t>(got));
    }
    std::string hex = sha.hex();
    if (hex.empty())
        return Err{"could not compute a SHA-256 digest"};
    return hex;
}

using Entry = std::pair<std::string, std::string>; // path, its line

Result<void> collect(const fs::path& folder, const std::string& prefix,
                     std::vector<Entry>& entries) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return fs_error(ec);
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string rel = prefix + path.filename().native();
        const auto type = fs::symlink_status(path, ec).type();
        if (ec)
            return fs_error(ec);
        if (type == fs::file_type::directory) {
            if (auto inner = collect(path, rel + "/", entries); !inner)
                return inner;
        } else if (type == fs::file_type::symlink) {
            const fs::path target = fs::read_symlink(path, ec);
            if (ec)
                return fs_error(ec);
            entries.emplace_back(rel, "L " + rel + '\0' + target.native() + "\n");
        } else if (type == fs::file_type::regular) {
            auto digest = file_digest(path);
            if (!digest)
                return Err{digest.error()};
            entries.emplace_back(rel, "F " + rel + '\0' + *digest + "\n");
        } else {
            return Err{"Not a file, link or folder: " + rel};
        }
    }
    if (ec)
        return fs_error(ec);
    return {};
}

} // namespace

Result<std::string> tree_digest(const fs::path& top) {
    std::vector<Entry> entries;
    if (auto collected = collect(top, "", entries); !collected)
        return Err{collected.error()};
    // Byte order: std::string compares its characters as unsigned.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.first < b.first; });
    Sha256 sha;
    for (const auto& [path, line] : entries)
        sha.add(line);
    std::string hex = sha.hex();
    if (hex.empty())
        return Err{"could not compute a SHA-256 digest"};
    return hex;
}

Result<void> check_tree_digest(std::string_view name, const fs::path& top,
                               const std::optional<std::string>& expected) {
    if (!expected)
        return {};
    const auto actual = tree_digest(top);
    if (!actual)
        return Err{"The content of " + std::string(name) +
                   " could not be checked: " + actual.error()};
    if (*actual != *expected)
        return Err{std::string(name) + " is not the pinned version: its content digest is " +
                   *actual + ", expected " + *expected};
    return {};
}

} // namespace ombrevia

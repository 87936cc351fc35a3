/*
 * Opens or creates a file by a single name inside a folder, working through a descriptor of that
 * folder, without following a symbolic link at that name. In replace mode each attempt looks at
 * what is there and removes anything that is not a regular file with one link. It then opens
 * non-blocking with O_NOFOLLOW and checks the opened descriptor again. A name that keeps changing
 * is given up after kAttempts tries, with EEXIST. Otherwise the open uses O_EXCL, so an existing
 * name fails. write_file_in_folder and write_file_no_follow build on it to write a whole file.
 */
#include "platform/file_in_folder.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_bytes.hpp"
#include "platform/os_error.hpp"

namespace ombrevia::platform {

namespace {

// Another process may put something at the name between our look and our open; it is looked
// at again a few times, then the name counts as taken.
constexpr int kAttempts = 8;

Err error(int number) {
    return Err{os_error_text(number)};
}

// Also hands the errno value to the caller when it passed a place for it.
Err noted(int number, int* failed_errno) {
    if (failed_errno)
        *failed_errno = number;
    return error(number);
}

// Writing to it changes this name's file and nothing else.
bool file_of_its_own(const struct stat& info) {
    // With a second hard link the write would show under another name too, so such a file is
    // unlinked and replaced instead.
    return S_ISREG(info.st_mode) && info.st_nlink == 1;
}

} // namespace

Result<UniqueFd> open_file_in_folder(const std::filesystem::path& folder, const std::string& name,
                                     Creation how, mode_t mode, int* failed_errno) {
    const auto failed = [failed_errno](int number) { return noted(number, failed_errno); };
    // The name must be a single path component.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return failed(EINVAL);
    const UniqueFd dir(
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return failed(errno);
    const bool replacing = how == Creation::new_or_replaced;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        bool fresh = !replacing;
        if (replacing) {
            struct stat there {};
            // AT_SYMLINK_NOFOLLOW makes a symbolic link show as itself; not being a regular file,
            // it is unlinked below.
            if (::fstatat(dir.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISDIR(there.st_mode))
                    return failed(EISDIR);
                if (!file_of_its_own(there)) {
                    // ENOENT means another process removed it first, which leaves the same result.
                    if (::unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT)
                        return failed(errno);
                    fresh = true;
                }
            } else if (errno != ENOENT) {
                return failed(errno);
            }
        }
        // Without O_NONBLOCK the open of a FIFO that another process put there would wait.
        const int flags =
            O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (fresh ? O_EXCL : 0);
        UniqueFd fd(::openat(dir.get(), name.c_str(), flags, mode));
        if (!fd) {
            // Something reappeared at the name: EEXIST from O_EXCL, ELOOP from a link under
            // O_NOFOLLOW, or ENXIO from a FIFO with no reader under O_NONBLOCK. The next attempt
            // looks again.
            if (replacing && (errno == EEXIST || errno == ELOOP || errno == ENXIO))
                continue;
            return failed(errno);
        }
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0)
            return failed(errno);
        if (!file_of_its_own(opened))
            continue; // came meanwhile: the next look removes it
        // A file opened without O_EXCL still holds its old content. It is emptied only now that it
        // is known to be the name's own regular file.
        if (!fresh && ::ftruncate(fd.get(), 0) != 0)
            return failed(errno);
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    // Every attempt saw the name change under it.
    return failed(EEXIST);
}

Result<void> write_file_in_folder(const std::filesystem::path& folder, const std::string& name,
                                  std::string_view bytes, mode_t mode) {
    auto fd = open_file_in_folder(folder, name, Creation::new_or_replaced, mode);
    if (!fd)
        return Err{fd.error()};
    if (auto written = write_all(fd->get(), bytes); !written)
        return written;
    const int raw = fd->get();
    // Released first so that the descriptor's owner does not close it again, and a failing close
    // can be reported.
    fd->release();
    if (::close(raw) != 0 && errno != EINTR)
        return error(errno);
    return {};
}

Result<void> write_file_no_follow(const std::filesystem::path& file, std::string_view bytes,
                                  mode_t mode) {
    // The folder is the parent path, so a bare name writes in the current directory. A path ending
    // in "/" has an empty filename and fails with EINVAL.
    return write_file_in_folder(file.parent_path(), file.filename().string(), bytes, mode);
}

} // namespace ombrevia::platform

/*
 * Brings the video feature's motion module into its home folder. It renames the module when it can
 * and otherwise copies it through a partial file, which becomes the home only on commit. Any
 * failure in opening, reading, writing or committing just returns and leaves the home as it was.
 */
#include "engine/models/motion_module.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/models/model_places.hpp"
#include "files/partial_file.hpp"
#include "platform/file_bytes.hpp"
#include "platform/unique_fd.hpp"

namespace ombrevia {

namespace {

namespace fs = std::filesystem;

// Copied beside the home first and renamed into place whole, so an interrupted copy never
// leaves a truncated module that would pass for a complete one.
void copy_home(const fs::path& source, const fs::path& home, PartialFiles& live) {
    const auto in = platform::open_regular_file(source);
    if (!in)
        return;
    auto out = PartialFile::create_beside(home, live);
    if (!out)
        return;
    // The copy reads in 1 MiB chunks. An interrupted read is retried, while a failed read or
    // append returns before commit, so the home is never written.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in->get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return;
        if (n == 0)
            break;
        if (!out->append(std::string_view(buffer.data(), static_cast<std::size_t>(n))))
            return;
    }
    (void)out->commit();
}

} // namespace

fs::path motion_module_home(const fs::path& models) {
    return models / "animatediff_models" / kMotionModuleName;
}

void relocate_motion_module(const fs::path& models, const fs::path& extension, PartialFiles& live) {
    const fs::path home = motion_module_home(models);
    // A home that already holds a module above the size limit wins, and no other place is looked
    // at.
    if (larger_than(home, kSmallestVideoModelSize))
        return;
    const std::array<fs::path, 2> sources = {models / "animate_diff" / kMotionModuleName,
                                             extension / "models" / kMotionModuleName};
    for (const auto& source : sources) {
        if (!larger_than(source, kSmallestVideoModelSize))
            continue;
        std::error_code ec;
        fs::create_directories(home.parent_path(), ec);
        // The rename fails, for instance, across file systems; the copy that follows then leaves
        // the source where it was.
        if (::rename(source.c_str(), home.c_str()) != 0)
            copy_home(source, home, live);
        return;
    }
}

} // namespace ombrevia

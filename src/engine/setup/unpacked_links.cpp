/*
 * Checks the symbolic links of an unpacked tree. check_unpacked_links walks every entry below top
 * and hands each link's relative path and target to link_stays_in_its_folder. That function
 * resolves the target part by part against what stands on disk, keeping the current folders in
 * `at` and the parts still to walk in `rest`. A ".." pops a folder, and a link met on the way
 * splices its own target into `rest`.
 */
#include "engine/setup/unpacked_links.hpp"

#include <deque>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/os_error.hpp"

namespace ombrevia {

namespace fs = std::filesystem;

namespace {

// Bounds the links followed, so a loop such as a -> b, b -> a is refused instead of resolved
// forever.
constexpr int kMostFollowed = 40;

// Empty parts and "." are dropped while ".." is kept, so "a//./b/" gives {"a", "b"}.
std::vector<std::string> parts_of(std::string_view path) {
    std::vector<std::string> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto part = path.substr(0, slash);
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

} // namespace

bool link_stays_in_its_folder(const fs::path& top, std::string_view link, std::string_view target) {
    std::vector<std::string> at = parts_of(link);
    if (at.empty())
        return false;
    at.pop_back();
    // A link inside a top-level folder may not pop that folder. For link "pkg/x/l" with target
    // "../../y", at starts as {"pkg","x"}; the first ".." leaves {"pkg"}, and the second finds
    // size 1 <= floor 1 and refuses.
    const std::size_t floor = at.empty() ? 0 : 1;
    if (target.starts_with('/'))
        return false;
    const auto first = parts_of(target);
    std::deque<std::string> rest(first.begin(), first.end());
    int followed = 0;
    while (!rest.empty()) {
        std::string part = std::move(rest.front());
        rest.pop_front();
        if (part == "..") {
            if (at.size() <= floor)
                return false;
            at.pop_back();
            continue;
        }
        fs::path here = top;
        for (const auto& folder : at)
            here /= folder;
        here /= part;
        struct stat info {};
        if (::lstat(here.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            // A folder, a file or nothing yet: taken as named.
            at.push_back(std::move(part));
            continue;
        }
        std::error_code ec;
        const fs::path next = fs::read_symlink(here, ec);
        if (ec || ++followed > kMostFollowed || next.native().starts_with('/'))
            return false;
        // Its target is read from the folder that holds it: where `at` stands.
        const auto inner = parts_of(next.native());
        rest.insert(rest.begin(), inner.begin(), inner.end());
    }
    return true;
}

Result<void> check_unpacked_links(const fs::path& top) {
    std::error_code ec;
    // Links to folders are not entered: each is checked as a link.
    for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_symlink(ec))
            continue;
        const std::string link = it->path().lexically_relative(top).generic_string();
        const fs::path target = fs::read_symlink(it->path(), ec);
        if (ec)
            break;
        if (!link_stays_in_its_folder(top, link, target.native()))
            return Err{"Refused archive entry outside the extraction folder: " + link};
    }
    if (ec)
        return Err{platform::os_error_text(ec.value())};
    return {};
}

} // namespace ombrevia

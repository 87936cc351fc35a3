#include "engine/setup/archive_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <clocale>
#include <locale.h>
#include <memory>
#include <string>
#include <vector>

#include "engine/setup/unpacked_links.hpp"
#include "platform/os_error.hpp"

namespace ombrevia {

namespace fs = std::filesystem;

namespace {

std::vector<std::string_view> parts_of(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = path.find_first_of("/\\", start);
        const auto part = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return parts;
}

bool is_absolute(std::string_view path) {
    return path.starts_with('/') || path.starts_with('\\');
}

bool has_parent_part(std::string_view path) {
    for (auto part : parts_of(path))
        if (part == "..")
            return true;
    return false;
}

// A relative link target resolved from the link's own folder stays below the top-level folder
// the link lies in (below the top, for a link that lies there).
bool link_stays_inside(std::string_view name, std::string_view target) {
    auto folder = parts_of(name);
    if (!folder.empty())
        folder.pop_back();
    const std::size_t floor = folder.empty() ? 0 : 1;
    std::size_t depth = folder.size();
    for (auto part : parts_of(target)) {
        if (part != "..") {
            ++depth;
        } else if (depth == floor) {
            return false;
        } else {
            --depth;
        }
    }
    return true;
}

// An entry that is no link: devices and pipes have no place in a source tree.
bool is_file_or_folder(unsigned int type) {
    return type == AE_IFREG || type == AE_IFDIR;
}

struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};

std::string error_of(archive* a, const char* fallback) {
    const char* text = archive_error_string(a);
    return text && *text ? text : fallback;
}

// The writer's text with the system's reason, so that a full disk says so.
Err write_error(archive* out) {
    std::string text = error_of(out, "could not write an archive entry");
    if (const int number = archive_errno(out); number > 0)
        text += ": " + platform::os_error_text(number);
    return Err{std::move(text)};
}

// Entry names are converted through the thread's character set; UTF-8 for the length of the
// extraction, so names that are not ASCII survive a program running in the C locale.
class Utf8Names {
  public:
    Utf8Names() : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
        if (utf8_)
            previous_ = ::uselocale(utf8_);
    }
    ~Utf8Names() {
        if (utf8_) {
            ::uselocale(previous_);
            ::freelocale(utf8_);
        }
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

  private:
    locale_t utf8_;
    locale_t previous_ = LC_GLOBAL_LOCALE;
};

// Names are checked before the destination is put in front of them, so absolute paths are ours.
// Writing through a link, even one the archive made, is refused; the destination's own path is
// canonical, so no link of the machine's lies on it. Owners and the set-id bits are not kept.
constexpr int kDiskFlags =
    ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT;

Result<void> copy_data(archive* in, archive* out) {
    const void* block;
    size_t size;
    la_int64_t offset;
    for (;;) {
        const int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF)
            return {};
        if (r < ARCHIVE_WARN)
            return Err{error_of(in, "could not read the archive")};
        // A failed or short write is only a warning to libarchive, which then leaves a file
        // of the right size holding zeros.
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
            return write_error(out);
    }
}

} // namespace

Result<void> check_archive_entry(std::string_view name, EntryKind kind,
                                 std::string_view link_target) {
    const auto refuse = [&] {
        return Err{"Refused archive entry outside the extraction folder: " + std::string(name)};
    };
    if (is_absolute(name) || has_parent_part(name))
        return refuse();
    if (kind == EntryKind::hardlink && (is_absolute(link_target) || has_parent_part(link_target)))
        return refuse();
    if (kind == EntryKind::symlink &&
        (is_absolute(link_target) || !link_stays_inside(name, link_target)))
        return refuse();
    return {};
}

Result<void> extract_archive(const fs::path& archive_path, const fs::path& destination_path) {
    std::error_code ec;
    const fs::path destination = fs::canonical(destination_path, ec);
    if (ec)
        return Err{platform::os_error_text(ec.value())};
    Utf8Names names;
    std::unique_ptr<archive, ReadCloser> in(archive_read_new());
    std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
    if (!in || !out)
        return Err{"could not create the archive reader"};
    archive_read_support_format_all(in.get());
    archive_read_support_filter_all(in.get());
    archive_write_disk_set_options(out.get(), kDiskFlags);
    archive_write_disk_set_standard_lookup(out.get());
    if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
        return Err{error_of(in.get(), "could not open the archive")};

    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
            return Err{error_of(in.get(), "could not read the archive")};
        const char* raw = archive_entry_pathname(entry);
        const std::string name = raw ? raw : "";
        const char* hard = archive_entry_hardlink(entry);
        const char* sym = archive_entry_symlink(entry);
        const EntryKind kind = hard  ? EntryKind::hardlink
                               : sym ? EntryKind::symlink
                                     : EntryKind::plain;
        const std::string target = hard ? hard : sym ? sym : "";
        if (name.empty())
            return Err{"Refused archive entry without a name"};
        if (auto checked = check_archive_entry(name, kind, target); !checked)
            return checked;
        if (kind == EntryKind::plain && !is_file_or_folder(archive_entry_filetype(entry)))
            return Err{"Refused archive entry that is not a file, folder or link: " + name};

        archive_entry_copy_pathname(entry, (destination / name).c_str());
        if (hard)
            archive_entry_copy_hardlink(entry, (destination / target).c_str());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return write_error(out.get());
        if (auto copied = copy_data(in.get(), out.get()); !copied)
            return copied;
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return write_error(out.get());
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return write_error(out.get());
    // Checked on the tree as it stands: a later entry may have made a folder a link.
    return check_unpacked_links(destination);
}

} // namespace ombrevia

/*
 * Writes test archives with libarchive, turning each ArchiveEntry into one header with its type
 * and permissions, plus fixed device numbers for devices. Only plain files get data written after
 * their header. tar_gz is a restricted pax tar passed through gzip, and write_zip is the zip
 * shorthand. Links, FIFOs and devices are included as kinds so tests can build archives an
 * extractor must refuse.
 */
#pragma once
// Zip (or gzipped tar) archives written entry by entry, including the ones a careful extractor
// must refuse.
#include <archive.h>
#include <archive_entry.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace ombrevia::test {

struct ArchiveEntry {
    enum Kind { file, folder, symlink, hardlink, fifo, char_device, block_device } kind = file;
    std::string name;
    std::string content; // a file's bytes, or a link's target
    bool executable = false;
};

enum class ArchiveFormat { zip, tar_gz };

inline void write_archive(const std::filesystem::path& path,
                          const std::vector<ArchiveEntry>& entries, ArchiveFormat format) {
    // The format and filter are set before the archive is opened, since libarchive does not accept
    // them once it is open.
    archive* a = archive_write_new();
    if (format == ArchiveFormat::zip) {
        archive_write_set_format_zip(a);
    } else {
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
    }
    // Only a failure to open the output file throws, carrying libarchive's own message.
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a));
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        // Folders and executable entries get 0755; every other entry, links included, gets 0644.
        archive_entry_set_perm(entry, e.kind == ArchiveEntry::folder || e.executable ? 0755 : 0644);
        switch (e.kind) {
        case ArchiveEntry::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
            break;
        case ArchiveEntry::folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case ArchiveEntry::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.c_str());
            break;
        // A hard link is written as a regular entry that names its target, taken from content,
        // with no size and no data of its own.
        case ArchiveEntry::hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.content.c_str());
            break;
        case ArchiveEntry::fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        case ArchiveEntry::char_device: // /dev/null's numbers
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdevmajor(entry, 1);
            archive_entry_set_rdevminor(entry, 3);
            break;
        case ArchiveEntry::block_device:
            archive_entry_set_filetype(entry, AE_IFBLK);
            archive_entry_set_rdevmajor(entry, 7);
            archive_entry_set_rdevminor(entry, 0);
            break;
        }
        archive_write_header(a, entry);
        // Only files carry bytes; for every other kind the header is the whole entry.
        if (e.kind == ArchiveEntry::file)
            archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing writes out the last data and the zip or gzip trailer before the handle is freed.
    archive_write_close(a);
    archive_write_free(a);
}

inline void write_zip(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries) {
    write_archive(path, entries, ArchiveFormat::zip);
}

} // namespace ombrevia::test

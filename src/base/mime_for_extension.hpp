#pragma once
// The one table of MIME types by file extension. Each reader sees its own part of it: the page's
// assets know the web's types, engine files and disk outputs only the media types a result can
// have.
#include <string_view>

namespace ombrevia {

// Engine files (fetched through /view) know two types fewer than files read from the disk:
// gif and gltf stay application/octet-stream there.
enum class MimeTable { PageAsset, EngineFile, DiskOutput };

// extension: already lower-cased, without the dot; "application/octet-stream" when the table
// does not know it.
std::string_view mime_for_extension(std::string_view extension, MimeTable table);

// The 13 extensions that get_latest_output accepts.
bool is_media_extension(std::string_view extension);

} // namespace ombrevia

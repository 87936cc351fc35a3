#pragma once
#include <string_view>

namespace ombrevia {

// Engine files (fetched through /view) know two types fewer than files read from the disk:
// gif and gltf stay application/octet-stream there.
enum class MimeTable { EngineFile, DiskOutput };

// extension: already lower-cased, without the dot.
std::string_view mime_for_extension(std::string_view extension, MimeTable table);

// The 13 extensions that get_latest_output accepts.
bool is_media_extension(std::string_view extension);

} // namespace ombrevia

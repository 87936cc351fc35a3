#pragma once
// An asset table built in memory by the embedder's own pieces, for cases no fixture folder
// should hold (corrupt streams, a missing skeleton).
#include <string>
#include <string_view>
#include <vector>

#include "assets/embedded_assets.hpp"

namespace ombrevia::assets::testing {

struct StoredFile {
    std::string path;
    std::vector<unsigned char> stored; // what the table holds: normally a Brotli stream
};

StoredFile compressed(std::string path, std::string_view content);

class MemoryTable {
  public:
    explicit MemoryTable(std::vector<StoredFile> files);
    MemoryTable(const MemoryTable&) = delete;
    MemoryTable& operator=(const MemoryTable&) = delete;

    const EmbeddedAssets& assets() const { return assets_; }

  private:
    std::vector<StoredFile> files_;
    std::vector<AssetEntry> entries_;
    std::vector<Displacement> displacements_;
    EmbeddedAssets assets_{};
};

} // namespace ombrevia::assets::testing

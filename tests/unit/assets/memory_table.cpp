/*
 * Builds an asset table in memory from the same encoder and hash builder the embedder uses.
 * compressed() Brotli-encodes one file's content, and the MemoryTable constructor places each
 * file's entry at the slot the perfect-hash layout assigns it. It then builds the EmbeddedAssets
 * view from its own member vectors, so the view's data lasts as long as the table does.
 */
#include "memory_table.hpp"

#include <gtest/gtest.h>

#include "brotli_encode.hpp"
#include "perfect_hash_builder.hpp"

namespace ombrevia::assets::testing {

StoredFile compressed(std::string path, std::string_view content) {
    const auto* data = reinterpret_cast<const unsigned char*>(content.data());
    Result<std::vector<unsigned char>> brotli = embed::brotli_encode({data, content.size()});
    // A failed encode is recorded as a test failure, and the file gets an empty stream instead of
    // ending the test.
    EXPECT_TRUE(brotli.ok());
    return {std::move(path), brotli ? std::move(*brotli) : std::vector<unsigned char>{}};
}

MemoryTable::MemoryTable(std::vector<StoredFile> files) : files_(std::move(files)) {
    std::vector<std::string> keys;
    for (const StoredFile& f : files_) {
        keys.push_back(f.path);
    }
    Result<embed::PerfectHashLayout> layout = embed::build_perfect_hash(keys);
    // If the builder refuses the paths, for example because two are the same, assets_ keeps its
    // default value.
    if (!layout) {
        ADD_FAILURE() << layout.error();
        return;
    }
    entries_.resize(files_.size());
    for (std::size_t i = 0; i < files_.size(); ++i) {
        // Each entry points into files_[i].stored, which is why the class cannot be copied.
        entries_[layout->slots[i]] = {files_[i].path, files_[i].stored.data(),
                                      files_[i].stored.size()};
    }
    // The displacements are kept in a member because layout is a local that ends with the
    // constructor.
    displacements_ = layout->displacements;
    assets_ = {layout->hash_key, displacements_, entries_, "'sha256-'"};
}

} // namespace ombrevia::assets::testing

/*
 * Lays out the files the benchmark's commands read, inside a fresh temporary folder. make creates
 * the folder and points XDG_DATA_HOME under it, then writes a JSON history to the application data
 * folder and model files with previews under the engine root. The object owns that folder, and
 * destroying it removes the whole tree.
 */
#include "bench_fixtures.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

#include "config/descriptor.hpp"
#include "history/history_store.hpp"
#include "platform/known_folders.hpp"

namespace ombrevia::bench {

namespace fs = std::filesystem;

namespace {

// Bytes that neither compress nor repeat, as a real image's would not.
std::string noise(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    // This is a xorshift32 generator. The seed is spread by a multiplier, and the +1 starts seed 0
    // at state 1, because a zero state would stay zero for ever.
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Each output byte is taken from the top 8 bits of the state.
        byte = static_cast<char>(x >> 24);
    }
    return bytes;
}

std::string base64_text(std::size_t size, int seed) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text = "data:image/png;base64,";
    std::string bytes = noise(size, static_cast<std::uint32_t>(seed));
    // The "data:" prefix counts toward size, so the finished text is exactly size characters long.
    // Fewer than size noise bytes are read.
    for (std::size_t i = 0; text.size() < size; ++i)
        text += alphabet[static_cast<unsigned char>(bytes[i]) % 64];
    return text;
}

Result<void> write_file(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        return Err{"cannot write " + file.string()};
    return {};
}

Result<void> write_history(const fs::path& data_dir) {
    std::vector<HistoryItem> items;
    for (int i = 0; i < kHistoryItems; ++i) {
        HistoryItem item;
        item.id = "item-" + std::to_string(i);
        item.prompt = "a lighthouse at dusk, number " + std::to_string(i);
        // The timestamps are consecutive milliseconds, one per item.
        item.timestamp = 1700000000000ull + static_cast<std::uint64_t>(i);
        item.image_url = base64_text(kHistoryItemBytes, i);
        item.width = 1024;
        item.height = 1024;
        items.push_back(std::move(item));
    }
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec)
        return Err{"cannot make " + data_dir.string() + ": " + ec.message()};
    // The history is written as indented JSON, which is what the history command reads.
    return write_file(data_dir / "history.json", history_to_json(std::move(items)).dump(2));
}

Result<void> write_models(const fs::path& root) {
    const fs::path folder = root / "ComfyUI" / "models" / "checkpoints";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return Err{"cannot make " + folder.string() + ": " + ec.message()};
    for (int i = 0; i < kModels; ++i) {
        const std::string stem = "model_" + std::to_string(i);
        if (auto ok = write_file(folder / (stem + ".safetensors"), ""); !ok)
            return ok;
        // Sparse: the listing wants 1 GiB, the disk holds nothing.
        fs::resize_file(folder / (stem + ".safetensors"), 1ull << 30, ec);
        if (ec)
            return Err{"cannot size a model file: " + ec.message()};
        if (auto ok = write_file(folder / (stem + ".png"),
                                 noise(kPreviewBytes, static_cast<std::uint32_t>(1000 + i)));
            !ok)
            return ok;
    }
    return {};
}

} // namespace

BenchFixtures::BenchFixtures(fs::path folder)
    : folder_(std::move(folder)), engine_root_(folder_ / "engine") {}

BenchFixtures::BenchFixtures(BenchFixtures&& other) noexcept
    : folder_(std::move(other.folder_)), engine_root_(std::move(other.engine_root_)) {
    // Clearing the source's folder means its destructor removes nothing from the tree that was
    // moved here.
    other.folder_.clear();
}

BenchFixtures::~BenchFixtures() {
    std::error_code ec;
    // Errors are ignored through ec so the destructor never throws.
    if (!folder_.empty())
        fs::remove_all(folder_, ec);
}

Result<BenchFixtures> BenchFixtures::make() {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the string's own writable buffer
    // is passed.
    std::string pattern = (fs::temp_directory_path() / "bridge-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return Err{"cannot make a temporary folder"};
    // Built before anything is written, so an early return destroys fixtures and removes the
    // partly filled folder.
    BenchFixtures fixtures{fs::path(pattern)};
    const fs::path data_home = fixtures.folder_ / "share";
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    auto data_dir = platform::app_data_dir(descriptor::identifier);
    if (!data_dir)
        return Err{data_dir.error()};
    if (auto ok = write_history(*data_dir); !ok)
        return Err{ok.error()};
    if (auto ok = write_models(fixtures.engine_root_); !ok)
        return Err{ok.error()};
    return fixtures;
}

} // namespace ombrevia::bench

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/process/cache_repair.hpp"
#include "support/temp_folder.hpp"

using namespace ombrevia;
namespace fs = std::filesystem;

namespace {

struct Case {
    const char* name;
    std::vector<std::string> make; // files; a trailing "/" makes a folder; "a -> b" a link
    std::vector<std::string> kept; // still there afterwards
    std::vector<std::string> gone; // removed
};

// An entry with " -> " is split into link and target, and the link's parent folders are created
// first because create_directory_symlink does not create them. The target text is stored as
// written, so ".." stays relative to the link.
void make(const fs::path& base, const std::string& entry) {
    if (const auto arrow = entry.find(" -> "); arrow != std::string::npos) {
        const fs::path link = base / entry.substr(0, arrow);
        fs::create_directories(link.parent_path());
        fs::create_directory_symlink(entry.substr(arrow + 4), link);
    } else if (entry.ends_with("/")) {
        fs::create_directories(base / entry);
    } else {
        test::write_file(base / entry, "x");
    }
}

// M is one model folder and S is its snapshots folder; every case path is relative to the
// temporary base.
const std::string M = "hub/models--owner--name/";
const std::string S = M + "snapshots/";

} // namespace

TEST(CacheRepair, SnapshotsWithoutWeightsGo) {
    const std::vector<Case> cases = {
        {"no hub: nothing happens", {"other/config.json"}, {"other/config.json"}, {}},
        {"weights at the top", {S + "a/model.safetensors"}, {S + "a/model.safetensors"}, {}},
        {"a pipeline: weights only in sub-folders",
         {S + "a/model_index.json", S + "a/unet/diffusion_pytorch_model.safetensors",
          S + "a/text_encoder/config.json"},
         {S + "a/model_index.json", S + "a/unet/diffusion_pytorch_model.safetensors"},
         {}},
        {"weights four folders down", {S + "a/b/c/d/w.h5"}, {S + "a/b/c/d/w.h5"}, {}},
        {"only configuration: the whole model folder goes",
         {S + "a/config.json", S + "a/tokenizer.json", M + "blobs/123", M + "refs/main"},
         {"hub/"},
         {M}},
        {"one empty and one full snapshot",
         {S + "empty/config.json", S + "full/pytorch_model.bin"},
         {S + "full/pytorch_model.bin"},
         {S + "empty"}},
        {"upper-case weight names",
         {S + "a/MODEL.BIN", S + "b/Model.Onnx", S + "c/W.SafeTensors"},
         {S + "a/MODEL.BIN", S + "b/Model.Onnx", S + "c/W.SafeTensors"},
         {}},
        {"an entry named like a weight file counts, a folder too",
         {S + "a/model.bin/config.json", S + "b/sub/Weights.ONNX/x"},
         {S + "a/model.bin/config.json", S + "b/sub/Weights.ONNX/x"},
         {}},
        {"snapshots holding no folders: left alone",
         {S + "stray.txt", M + "blobs/1"},
         {S + "stray.txt", M + "blobs/1"},
         {}},
        {"an empty snapshots folder: left alone", {S}, {S}, {}},
        {"no snapshots folder: left alone", {M + "blobs/1"}, {M + "blobs/1"}, {}},
        {"other hub entries are never touched",
         {"hub/datasets--x--y/snapshots/a/config.json", "hub/.locks/models--x--y/a.lock",
          "hub/version.txt", "hub/Models--x--y/snapshots/a/config.json"},
         {"hub/datasets--x--y/snapshots/a/config.json", "hub/.locks/models--x--y/a.lock",
          "hub/version.txt", "hub/Models--x--y/snapshots/a/config.json"},
         {}},
        {"a link back up the tree ends the walk",
         {S + "a/config.json", S + "a/loop -> ..", "hub/models--keep--me/snapshots/a/w.bin"},
         {"hub/models--keep--me/snapshots/a/w.bin"},
         {M}},
        {"weights reached through a linked folder count",
         {"shared/w.safetensors", S + "a/config.json", S + "a/linked -> ../../../../shared"},
         {S + "a/config.json", "shared/w.safetensors"},
         {}},
    };
    // Each case gets its own temporary folder, so leftovers from one case cannot change the
    // outcome of the next.
    for (const auto& c : cases) {
        test::TempFolder base;
        for (const auto& entry : c.make)
            make(base.path(), entry);
        clean_hf_snapshots(base.path());
        for (const auto& path : c.kept)
            EXPECT_TRUE(fs::exists(base / path)) << c.name << ": " << path;
        // symlink_status makes a dangling link still count as present, so a path listed as gone
        // must really be removed, not just unreachable.
        for (const auto& path : c.gone)
            EXPECT_FALSE(fs::exists(fs::symlink_status(base / path))) << c.name << ": " << path;
    }
}

// Only the last extension decides, compared without regard to case. ".bin" alone counts, while
// "a.bin.lock", "a.h55", a bare "bin" and the empty name do not.
TEST(CacheRepair, WeightFileNames) {
    for (const char* name : {"a.safetensors", "a.bin", "a.h5", "a.onnx", "A.BIN", ".bin", "x.Onnx"})
        EXPECT_TRUE(is_weight_file_name(name)) << name;
    for (const char* name : {"a.json", "a.bin.lock", "a.pt", "bin", "a.h55", "safetensors", ""})
        EXPECT_FALSE(is_weight_file_name(name)) << name;
}

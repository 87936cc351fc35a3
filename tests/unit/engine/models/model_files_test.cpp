/*
 * Checks how the checkpoints folder under the engine's root path is listed and how one model is
 * deleted from it. Each test fills the folder with sparse files of chosen sizes, so gigabyte
 * checkpoints take no disk, then calls get_available_models or delete_model and checks the names,
 * sizes, preview data URLs, error texts and which files survive.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/models/model_files.hpp"
#include "engine/state/engine_manager.hpp"
#include "support/temp_folder.hpp"

using namespace ombrevia;
using ombrevia::test::TempFolder;

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kGiB = 1ull << 30;

class ModelFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        state.comfyui_path->value = temp.path().string();
        fs::create_directories(folder);
    }
    // Sparse: the sizes are real, the disk holds nothing.
    void checkpoint(const std::string& name, std::uint64_t size) {
        test::write_file(folder / name, "");
        fs::resize_file(folder / name, size);
    }

    TempFolder temp;
    fs::path folder = temp / "ComfyUI" / "models" / "checkpoints";
    EngineManager state;
};

TEST_F(ModelFiles, ListsLargePlainCheckpointsWithTheirPreview) {
    checkpoint("a.safetensors", 2 * kGiB);
    test::write_file(folder / "a.png", "PNG-A");
    test::write_file(folder / "a.preview.png", "PREVIEW-A");
    checkpoint("b.ckpt", kGiB);
    test::write_file(folder / "b.jpg", "JPEG-B");
    checkpoint("model.final.safetensors", 3 * kGiB);
    test::write_file(folder / "model.png", "WRONG STEM");
    test::write_file(folder / "model.final.preview.png", "FINAL");
    checkpoint("tiny.safetensors", kGiB - 1);
    checkpoint("half.ckpt", 500ull << 20);
    checkpoint("UPPER.CKPT", 3 * kGiB);
    checkpoint("mixed.SafeTensors", 3 * kGiB);
    checkpoint("none.safetensors", 2 * kGiB);
    fs::create_directories(folder / "folder.safetensors");
    fs::create_symlink(folder / "a.safetensors", folder / "link.safetensors");

    // Only four pass: b.ckpt at exactly 1 GiB is kept while tiny at one byte less and half at 500
    // MiB are not, upper-case extensions are not matched, and the folder and the symlink are not
    // plain files.
    auto models = get_available_models(state);
    std::map<std::string, ModelInfo> by_name;
    for (const auto& m : models)
        by_name[m.name] = m;
    ASSERT_EQ(by_name.size(), 4u);
    EXPECT_EQ(by_name["a.safetensors"].preview_url, "data:image/png;base64,UE5HLUE=");
    EXPECT_EQ(by_name["a.safetensors"].size, 2 * kGiB);
    EXPECT_EQ(by_name["b.ckpt"].preview_url, "data:image/png;base64,SlBFRy1C"); // JPEG, as png
    EXPECT_EQ(by_name["model.final.safetensors"].preview_url, "data:image/png;base64,RklOQUw=");
    // A checkpoint with no image beside it has no preview, written as null in the JSON.
    EXPECT_EQ(by_name["none.safetensors"].preview_url, std::nullopt);
    EXPECT_EQ(to_json(by_name["none.safetensors"]).dump(),
              R"({"name":"none.safetensors","size":2147483648,"preview_url":null})");
    // Small files are left where they are.
    EXPECT_TRUE(fs::exists(folder / "tiny.safetensors"));
    EXPECT_TRUE(fs::exists(folder / "half.ckpt"));
}

TEST_F(ModelFiles, AnUnreadablePreviewGivesWayToTheNext) {
    checkpoint("c.safetensors", kGiB);
    // The directory takes c.png's name but cannot be read, so the lookup moves on to c.jpeg.
    fs::create_directories(folder / "c.png"); // exists, cannot be read as a file
    test::write_file(folder / "c.jpeg", "JPEG");
    auto models = get_available_models(state);
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].preview_url, "data:image/png;base64,SlBFRw==");
}

TEST_F(ModelFiles, NamesThatAreNotTextBecomeReplacementCharacters) {
    checkpoint("caf\xE9.ckpt", kGiB);
    test::write_file(folder / "caf\xE9.png", "P");
    auto models = get_available_models(state);
    ASSERT_EQ(models.size(), 1u);
    // The byte that is not valid UTF-8 becomes the three-byte replacement character in the listed
    // name, while the preview is still found beside the real file.
    EXPECT_EQ(models[0].name, "caf\xEF\xBF\xBD.ckpt");
    EXPECT_EQ(models[0].preview_url, "data:image/png;base64,UA==");
}

// The page can only hand back the name as listed: it deletes the file it stands for.
TEST_F(ModelFiles, AFileListedUnderARepairedNameIsDeletedByThatName) {
    checkpoint("caf\xE9.ckpt", kGiB);
    checkpoint("other.ckpt", kGiB);
    const auto models = get_available_models(state);
    ASSERT_EQ(models.size(), 2u);
    const std::string listed = "caf\xEF\xBF\xBD.ckpt";
    ASSERT_TRUE(models[0].name == listed || models[1].name == listed);
    // Deleting by the listed name finds the file whose raw name lists that way, and leaves the
    // other one.
    const auto deleted = delete_model(state, listed);
    ASSERT_TRUE(deleted.ok()) << deleted.error();
    EXPECT_FALSE(fs::exists(folder / "caf\xE9.ckpt"));
    EXPECT_TRUE(fs::exists(folder / "other.ckpt"));
    EXPECT_TRUE(delete_model(state, listed).ok()) << "gone now, as a missing file is";
}

// Two files listed alike: neither is a guess worth deleting.
TEST_F(ModelFiles, TwoFilesListedAlikeAreRefusedAndKept) {
    const std::string listed = "a\xEF\xBF\xBD.ckpt";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a\xE9.ckpt", "a\xFF.ckpt"}, // both not text
        {"a\xE9.ckpt", listed},       // one not text, one holding U+FFFD itself
    };
    // Each pair lists under one name, once from two bytes that are not text and once with a name
    // already holding the replacement character; both files are removed before the next pair.
    for (const auto& [first, second] : cases) {
        checkpoint(first, kGiB);
        checkpoint(second, kGiB);
        const auto refused = delete_model(state, listed);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), "More than one file in the checkpoints folder is listed as " +
                                       listed + "; rename them apart to delete one");
        EXPECT_TRUE(fs::exists(folder / first));
        EXPECT_TRUE(fs::exists(folder / second));
        fs::remove(folder / first);
        fs::remove(folder / second);
    }
}

TEST_F(ModelFiles, NoRootOrNoFolderListsNothing) {
    EngineManager no_root;
    EXPECT_TRUE(get_available_models(no_root).empty());
    // With no root the list is empty and delete still reports success.
    EXPECT_TRUE(delete_model(no_root, "a.ckpt").ok());
    fs::remove_all(folder);
    EXPECT_TRUE(get_available_models(state).empty());
}

TEST_F(ModelFiles, DeleteRemovesOnePlainFile) {
    // A 10-byte file is below the listing floor yet can still be deleted by name.
    checkpoint("a.safetensors", 10);
    test::write_file(folder / "a.png", "P");
    ASSERT_TRUE(delete_model(state, "a.safetensors").ok());
    EXPECT_FALSE(fs::exists(folder / "a.safetensors"));
    EXPECT_TRUE(fs::exists(folder / "a.png")); // previews stay
    EXPECT_TRUE(delete_model(state, "missing.ckpt").ok());

    fs::create_directories(folder / "dir.ckpt");
    auto folder_removal = delete_model(state, "dir.ckpt");
    ASSERT_FALSE(folder_removal.ok());
    EXPECT_EQ(folder_removal.error(), "Is a directory (os error 21)");

    test::write_file(temp / "ComfyUI" / "models" / "outside.ckpt", "x");
    // Names that climb out with .., are dots or empty, or carry a drive or a backslash are
    // refused, and the file outside the checkpoints folder stays.
    for (const char* name :
         {"../outside.ckpt", "..", ".", "", "C:outside.ckpt", "..\\outside.ckpt"})
        EXPECT_FALSE(delete_model(state, name).ok()) << name;
    EXPECT_TRUE(fs::exists(temp / "ComfyUI" / "models" / "outside.ckpt"));
}

} // namespace

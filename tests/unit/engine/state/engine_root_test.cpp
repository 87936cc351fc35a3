#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "engine/state/engine_manager.hpp"
#include "engine/state/engine_root_path.hpp"

using namespace ombrevia;
namespace fs = std::filesystem;

namespace {

// Both ways of reading the root give every command the same answer while none is known.
TEST(EngineRootAccess, NoRootKnownIsOneErrorText) {
    EngineManager state;
    const auto copied = engine_root(state);
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error(), "ComfyUI path not set");
    const auto read_in_place = engine_root(std::optional<std::string>{});
    ASSERT_FALSE(read_in_place.ok());
    EXPECT_EQ(read_in_place.error(), copied.error());
}

// The root as update_comfyui_path stored it; the lock is free again once it is read, and a
// later update leaves the copy as it was.
TEST(EngineRootAccess, IsACopyOfTheStoredRoot) {
    EngineManager state;
    update_comfyui_path(state, "/engines/a/../b/");
    const auto root = engine_root(state);
    ASSERT_TRUE(root.ok()) << root.error();
    EXPECT_EQ(root->path(), absolute_root("/engines/a/../b/"));
    ASSERT_TRUE(state.comfyui_path->mutex.try_lock());
    state.comfyui_path->mutex.unlock();
    update_comfyui_path(state, "/engines/c");
    EXPECT_EQ(root->path(), fs::path("/engines/b"));
}

// The engine's own folders lie in its tree below the root; the interpreter and the model cache
// beside that tree.
TEST(EngineRootLayout, TheEnginesFoldersLieInItsTree) {
    const EngineRoot root("/engines/b");
    EXPECT_EQ(root.comfyui().parent_path(), root.path());
    for (const fs::path& folder :
         {root.models(), root.custom_nodes(), root.input(), root.output(), root.user()})
        EXPECT_EQ(folder.parent_path(), root.comfyui()) << folder;
    for (const fs::path& folder : {root.python_folder(), root.hf_cache()})
        EXPECT_EQ(folder.parent_path(), root.path()) << folder;
    EXPECT_EQ(root.python().parent_path(), root.python_folder());
}

} // namespace

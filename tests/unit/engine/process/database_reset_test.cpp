/*
 * Tests the reset of the engine's two database files, ComfyUI/user/comfyui.db and
 * ComfyUI/comfyui.db, below the configured engine path, and the error returned when no path is
 * set.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/process/database_reset.hpp"
#include "engine/state/engine_manager.hpp"
#include "support/temp_folder.hpp"

using namespace ombrevia;
namespace fs = std::filesystem;

TEST(DatabaseReset, RemovesBothDatabaseFiles) {
    const struct {
        const char* name;
        std::vector<std::string> make; // a trailing "/" makes a folder
        std::vector<std::string> kept;
    } cases[] = {
        {"both", {"ComfyUI/user/comfyui.db", "ComfyUI/comfyui.db"}, {}},
        {"only the second", {"ComfyUI/comfyui.db"}, {}},
        {"neither", {}, {}},
        {"the lock file stays",
         {"ComfyUI/user/comfyui.db", "ComfyUI/user/comfyui.db.lock"},
         {"ComfyUI/user/comfyui.db.lock"}},
        {"a folder cannot be removed as a file and stays",
         {"ComfyUI/user/comfyui.db/", "ComfyUI/comfyui.db"},
         {"ComfyUI/user/comfyui.db"}},
    };
    // Each case writes small database-like files. The reset must still report success when one of
    // the database paths is a folder it cannot remove as a file.
    for (const auto& c : cases) {
        test::TempFolder root;
        for (const std::string& path : c.make) {
            if (path.ends_with("/"))
                fs::create_directories(root / path);
            else
                test::write_file(root / path, "SQLite format 3");
        }
        EngineManager state;
        state.comfyui_path->value = root.path().string();
        EXPECT_TRUE(reset_comfyui_db(state).ok()) << c.name;
        // A database path is expected to exist afterwards only if the case lists it as kept.
        for (const char* db : {"ComfyUI/user/comfyui.db", "ComfyUI/comfyui.db"}) {
            const bool kept = std::find(c.kept.begin(), c.kept.end(), db) != c.kept.end();
            EXPECT_EQ(fs::exists(root / db), kept) << c.name << ": " << db;
        }
        for (const auto& path : c.kept)
            EXPECT_TRUE(fs::exists(root / path)) << c.name << ": " << path;
    }
}

TEST(DatabaseReset, NoRoot) {
    EngineManager state;
    auto result = reset_comfyui_db(state);
    ASSERT_FALSE(result.ok());
    // A default EngineManager carries no engine path, so the reset fails with exactly this
    // message.
    EXPECT_EQ(result.error(), "ComfyUI path not set");
}

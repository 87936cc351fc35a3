// A text with a NUL byte reaches the system only up to the NUL. As an engine root it would make
// the file work land on the root's prefix itself (deleting a file of that name), and as a
// path it would write or read another file than the one named. Such texts name no path.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "engine/client/input_images.hpp"
#include "engine/client/output_files.hpp"
#include "engine/models/model_files.hpp"
#include "engine/process/database_reset.hpp"
#include "engine/state/engine_manager.hpp"
#include "support/temp_folder.hpp"

using namespace ombrevia;

namespace {

namespace fs = std::filesystem;

const std::string kNul(1, '\0');

struct RootCase {
    const char* command;
    // The answer's text: "ok" or the error.
    std::function<std::string(EngineManager&)> run;
    const char* answer; // "{root}" stands for the root text
};

std::string text_of(const Result<void>& result) {
    return result ? "ok" : result.error();
}

const RootCase kRootCases[] = {
    {"reset_comfyui_db", [](EngineManager& s) { return text_of(reset_comfyui_db(s)); }, "ok"},
    {"delete_model", [](EngineManager& s) { return text_of(delete_model(s, "file")); }, "ok"},
    {"get_available_models",
     [](EngineManager& s) { return std::to_string(get_available_models(s).size()); }, "0"},
    {"save_input_image",
     [](EngineManager& s) { return text_of(save_input_image(s, "data:,QUJD", "x.png")); },
     "file name contained an unexpected NUL byte"},
    {"copy_input_image",
     [](EngineManager& s) { return text_of(copy_input_image(s, "/etc/passwd", "x.png")); },
     "file name contained an unexpected NUL byte"},
    {"get_latest_output",
     [](EngineManager& s) {
         auto r = get_latest_output(s, "");
         return r ? std::string("ok") : r.error();
     },
     "Output directory not found in {root} or {root}/ComfyUI"},
};

void PrintTo(const RootCase& c, std::ostream* out) {
    *out << c.command;
}

class NulRoot : public ::testing::TestWithParam<RootCase> {};

// The root names a file, then a NUL: the file is the one thing its commands must not touch.
TEST_P(NulRoot, LeavesTheRootsPrefixAlone) {
    test::TempFolder temp;
    const fs::path file = temp / "file";
    test::write_file(file, "not a root");
    test::write_file(temp / "output" / "a.png", "png");
    for (const std::string& root : {file.string() + kNul, temp.path().string() + kNul + "/x"}) {
        EngineManager state;
        update_comfyui_path(state, root);
        std::string expected = GetParam().answer;
        for (auto at = expected.find("{root}"); at != std::string::npos;
             at = expected.find("{root}"))
            expected.replace(at, 6, root);
        EXPECT_EQ(GetParam().run(state), expected);
        EXPECT_EQ(test::read_file(file), "not a root");
        EXPECT_FALSE(fs::exists(temp / "ComfyUI"));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, NulRoot, ::testing::ValuesIn(kRootCases),
                         [](const auto& info) { return std::string(info.param.command); });

TEST(NulPath, WriteBase64ToFileRefusesThePath) {
    test::TempFolder temp;
    const fs::path file = temp / "keep.txt";
    test::write_file(file, "kept");
    auto written = write_base64_to_file("data:,QUJD", file.string() + kNul + ".png");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "file name contained an unexpected NUL byte");
    EXPECT_EQ(test::read_file(file), "kept");
}

TEST(NulPath, CopyInputImageFindsNoSource) {
    test::TempFolder temp;
    test::write_file(temp / "source.png", "png");
    EngineManager state;
    update_comfyui_path(state, temp.path().string());
    const std::string source = (temp / "source.png").string() + kNul + "/x";
    auto copied = copy_input_image(state, source, "x.png");
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), "Source file does not exist: " + source);
    EXPECT_FALSE(fs::exists(temp / "ComfyUI" / "input" / "x.png"));
}

} // namespace

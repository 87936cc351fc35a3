#include <gtest/gtest.h>

#include <filesystem>

#include "files/partial_files.hpp"
#include "net/file_download.hpp"
#include "support/download_server.hpp"
#include "support/partial_writer.hpp"
#include "support/temp_folder.hpp"

using namespace ombrevia;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

} // namespace

// The archive fetch: a 255-byte name works, a failure leaves nothing, and what a killed run left
// in the folder goes with the next fetch.
TEST(DownloadToFile, LongNamesFailuresAndWhatKilledRunsLeft) {
    test::TempFolder temp;
    test::DownloadServer server;
    PartialFiles live;
    const fs::path folder = temp / "managed";
    fs::create_directories(folder);
    const std::string name = std::string(251, 'e') + ".zip";

    test::PartialWriter killed(folder / name);
    ASSERT_FALSE(killed.path().empty());
    killed.kill();

    ASSERT_TRUE(download_to_file(server.url("/file?size=300000"), folder / name, live).ok());
    EXPECT_EQ(fs::file_size(folder / name), 300'000u);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{name});

    auto missing = download_to_file(server.url("/status/404"), folder / "gone.zip");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();
    auto cut = download_to_file(server.url("/file?size=300000&cut_at=1000"), folder / "cut.zip");
    EXPECT_FALSE(cut.ok());
    EXPECT_EQ(names_in(folder), std::vector<std::string>{name});
}

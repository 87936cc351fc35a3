#include <gtest/gtest.h>

#include <filesystem>

#include "files/partial_files.hpp"
#include "net/file_download.hpp"
#include "support/download_server.hpp"
#include "support/partial_writer.hpp"
#include "support/scripted_http_server.hpp"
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
    EXPECT_EQ(missing.error(), "The requested URL returned error: 404");
    auto cut = download_to_file(server.url("/file?size=300000&cut_at=1000"), folder / "cut.zip");
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error(), "transfer closed with 299000 bytes remaining to read");
    std::string refused;
    {
        test::ScriptedHttpServer closed({});
        refused = closed.url("/gone.zip");
    }
    auto nobody = download_to_file(refused, folder / "refused.zip");
    ASSERT_FALSE(nobody.ok());
    EXPECT_TRUE(nobody.error().starts_with("Failed to connect to 127.0.0.1 port"))
        << nobody.error();
    EXPECT_EQ(names_in(folder), std::vector<std::string>{name});
}

// Archive hosts are asked plainly, with no user agent.
TEST(DownloadToFile, AsksWithoutAUserAgent) {
    test::TempFolder temp;
    test::ScriptedReply reply;
    reply.head = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n";
    reply.body = "archive";
    test::ScriptedHttpServer server(reply);
    ASSERT_TRUE(download_to_file(server.url("/a.zip"), temp / "a.zip").ok());
    EXPECT_EQ(fs::file_size(temp / "a.zip"), 7u);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].find("User-Agent"), std::string::npos) << server.requests()[0];
}

// A body that stops coming gives up as a model download does, and nothing of it is kept. The
// limit is shortened here; the setup's own downloads wait the real one.
TEST(DownloadToFile, AStallLongerThanTheReadLimitFailsAndKeepsNothing) {
    test::TempFolder temp;
    test::DownloadServer server;
    PartialFiles live;
    DownloadLimits limits;
    limits.read = std::chrono::milliseconds(300);
    const std::string stalled = server.url("/file?size=4194304&piece=65536&stall_at=2097152");
    for (const bool noted : {false, true}) {
        const auto fetched = noted ? download_to_file(stalled, temp / "a.zip", live, limits)
                                   : download_to_file(stalled, temp / "a.zip", limits);
        ASSERT_FALSE(fetched.ok()) << noted;
        EXPECT_EQ(fetched.error(), "Download read timeout: No data received for 30 seconds.");
        EXPECT_TRUE(fs::is_empty(temp.path())) << noted;
    }
}

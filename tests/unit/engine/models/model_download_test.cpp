/*
 * Drives download_model against a local test server whose query options set the body size, the
 * piece size, the framing, stalls, cuts, header delays, redirects and announced lengths, and whose
 * bodies repeat the byte pattern i % 256. The DownloadModel fixture points the engine state's root
 * path at a temporary folder and records every event through TimedApp, which also stamps when each
 * one arrived. progress_of turns those records into Progress rows for one model id, so tests
 * compare whole event lists. Each test then checks the result's error text, the events and which
 * names are left in the target folder.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <thread>
#include <unistd.h>
#include <vector>

#include "config/outside_sources.hpp"
#include "engine/models/model_download.hpp"
#include "engine/models/model_readiness.hpp"
#include "engine/state/engine_manager.hpp"
#include "files/partial_name.hpp"
#include "support/download_server.hpp"
#include "support/partial_writer.hpp"
#include "support/recording_app.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

using namespace ombrevia;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Records when each event was sent, to show the mock's pauses.
class TimedApp : public test::RecordingApp {
  public:
    // Stamps the time under its own lock, then hands the event to the recording base, so times()
    // holds one entry per recorded event.
    void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
        {
            std::lock_guard lock(mutex_);
            times_.push_back(std::chrono::steady_clock::now());
        }
        RecordingApp::emit(event, payload);
    }
    std::vector<std::chrono::steady_clock::time_point> times() const {
        std::lock_guard lock(mutex_);
        return times_;
    }

  private:
    // Mutable so the const times() can lock it while downloads on other threads still emit.
    mutable std::mutex mutex_;
    std::vector<std::chrono::steady_clock::time_point> times_;
};

// Mirrors the payload fields; the defaulted equality lets EXPECT_EQ compare whole vectors, and the
// operator below prints a row when they differ.
struct Progress {
    std::int32_t model_id;
    std::uint64_t total;
    std::uint64_t downloaded;
    double percentage;
    bool operator==(const Progress&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Progress& p) {
    return out << "{" << p.model_id << ", " << p.total << ", " << p.downloaded << ", "
               << p.percentage << "}";
}

// Every recorded event must be named download-progress, so any other event fails the calling test;
// only payloads with the given model id are kept, in the order they were sent.
std::vector<Progress> progress_of(const test::RecordingApp& app, std::int32_t model_id) {
    std::vector<Progress> list;
    for (const auto& e : app.events()) {
        EXPECT_EQ(e.name, "download-progress");
        if (e.payload["model_id"] == model_id)
            list.push_back({e.payload["model_id"], e.payload["total"], e.payload["downloaded"],
                            e.payload["percentage"]});
    }
    return list;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code form yields an empty list for a missing folder instead of throwing, so tests
    // can look at folders a failed download never created.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    return names;
}

// Byte i of every served body is i % 256.
bool holds_pattern(const fs::path& file, std::uint64_t size) {
    // The size is checked first so the byte loop never reads past the end; for example byte 256
    // must hold 0 and byte 257 must hold 1.
    if (fs::file_size(file) != size)
        return false;
    const std::string bytes = test::read_file(file);
    for (std::uint64_t i = 0; i < size; ++i)
        if (static_cast<unsigned char>(bytes[i]) != i % 256)
            return false;
    return true;
}

class DownloadModel : public ::testing::Test {
  protected:
    // The server's request log lives in temp, which is declared before server and so is built
    // first.
    DownloadModel() : server(temp / "requests.log") {
        fs::create_directories(root());
        state.comfyui_path->value = root().string();
    }

    fs::path root() const { return temp / "root"; }
    fs::path models() const { return root() / "ComfyUI" / "models"; }
    fs::path checkpoints() const { return models() / "checkpoints"; }

    // Targets starting with a slash become URLs on the test server; anything else is passed as
    // given, which lets the client-failure cases use raw URLs.
    Result<void> download(std::int32_t id, const std::string& target, std::string file_name,
                          std::optional<std::string> sub_folder = std::nullopt,
                          DownloadLimits limits = {}) {
        const std::string url = target.starts_with("/") ? server.url(target) : target;
        return download_model(app, state, {id, url, std::move(file_name), std::move(sub_folder)},
                              limits);
    }

    // Unsets E2E_MOCK for each test so downloads reach the server unless a test sets it again.
    test::ScopedEnv no_mock{"E2E_MOCK", std::nullopt};
    test::TempFolder temp;
    test::DownloadServer server;
    TimedApp app;
    EngineManager state;
};

std::string file_url(std::uint64_t size, const std::string& extra = "") {
    return "/file?size=" + std::to_string(size) + extra;
}

} // namespace

// Each 64 KiB piece of 4 MiB adds 1.5625 points, so piece k gives 1.5625 × k; the 64th already
// reaches 100, and the final event repeats 100 with downloaded equal to total, 65 events in all.
TEST_F(DownloadModel, ContentLengthIn64KiBPiecesGives64EventsThenTheFinalOne) {
    ASSERT_TRUE(download(7, file_url(4'194'304, "&piece=65536"), "model.safetensors").ok());

    std::vector<Progress> expected;
    for (int k = 1; k <= 64; ++k)
        expected.push_back({7, 4'194'304, 65'536ull * k, 1.5625 * k});
    expected.push_back({7, 4'194'304, 4'194'304, 100.0});
    EXPECT_EQ(progress_of(app, 7), expected);
    EXPECT_EQ(app.events().back().payload.dump(),
              R"({"model_id":7,"total":4194304,"downloaded":4194304,"percentage":100.0})");
    // Only the finished file remains: the partial one was renamed into place.
    EXPECT_EQ(names_in(checkpoints()), std::vector<std::string>{"model.safetensors"});
    EXPECT_TRUE(holds_pattern(checkpoints() / "model.safetensors", 4'194'304));
}

// Chunked and closing framings announce no length, so each download sends one event with total and
// downloaded both 0 and percentage 100, even though 2,500,000 bytes arrived.
TEST_F(DownloadModel, NoAnnouncedLengthGivesOnlyTheFinalEvent) {
    for (const char* framing : {"chunked", "close"}) {
        SCOPED_TRACE(framing);
        const std::string name = std::string(framing) + ".ckpt";
        ASSERT_TRUE(download(3, file_url(2'500'000, std::string("&framing=") + framing), name));
        EXPECT_TRUE(holds_pattern(checkpoints() / name, 2'500'000));
    }
    EXPECT_EQ(progress_of(app, 3), (std::vector<Progress>{{3, 0, 0, 100.0}, {3, 0, 0, 100.0}}));
}

TEST_F(DownloadModel, StatusOutsideSuccessFailsWithNoFile) {
    // A 599 has no standard reason phrase, so its text reads <unknown status code>.
    const std::map<std::string, std::string> cases = {
        {"/status/404", "Download failed with status: 404 Not Found"},
        {"/status/500", "Download failed with status: 500 Internal Server Error"},
        {"/status/599", "Download failed with status: 599 <unknown status code>"},
        // A redirect without a place to go is an answer of its own.
        {"/status/302", "Download failed with status: 302 Found"},
    };
    for (const auto& [target, text] : cases) {
        auto result = download(1, target, "model.safetensors");
        ASSERT_FALSE(result.ok()) << target;
        EXPECT_EQ(result.error(), text);
    }
    // The checkpoints folder is made even when the server refuses, though no file and no event
    // remain.
    EXPECT_TRUE(fs::is_directory(checkpoints()));
    EXPECT_TRUE(names_in(checkpoints()).empty());
    EXPECT_TRUE(app.events().empty());
}

TEST_F(DownloadModel, TheOneMiBFloor) {
    const std::string too_small =
        "Downloaded file is too small to be a model. Please try again or use another link.";
    const struct {
        std::uint64_t size;
        bool ok;
    } cases[] = {{20'480, false}, {1'048'575, false}, {1'048'576, true}};
    // 1,048,576 bytes is exactly 1 MiB and passes while one byte less fails, so the floor is
    // inclusive.
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.size) + ".safetensors";
        auto result = download(2, file_url(c.size), name);
        EXPECT_EQ(result.ok(), c.ok) << c.size;
        if (!c.ok) {
            EXPECT_EQ(result.error(), too_small);
        }
    }
    // Files below the floor are not kept, so only the one at the floor remains.
    EXPECT_EQ(names_in(checkpoints()), std::vector<std::string>{"1048576.safetensors"});
}

TEST_F(DownloadModel, AStallLongerThanTheReadLimitFailsAndLeavesNoFile) {
    DownloadLimits limits;
    limits.read = 300ms;
    // The stall comes at 2,097,152 bytes, half of 4 MiB and 32 pieces of 64 KiB, hence 32 progress
    // events; the 300 ms read limit lets it fail quickly.
    auto result = download(4, file_url(4'194'304, "&piece=65536&stall_at=2097152"),
                           "model.safetensors", std::nullopt, limits);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Download read timeout: No data received for 30 seconds.");
    EXPECT_TRUE(names_in(checkpoints()).empty());
    // What arrived before the stall was announced.
    EXPECT_EQ(progress_of(app, 4).size(), 32u);
}

TEST_F(DownloadModel, ABodyCutShortOrNowhereToPutItLeavesNoFile) {
    // The body is cut at 3,000,000 bytes; the error keeps the client's own text, starting with its
    // kind of failure and the URL.
    auto cut = download(14, file_url(4'194'304, "&cut_at=3000000"), "cut.safetensors");
    ASSERT_FALSE(cut.ok());
    EXPECT_TRUE(cut.error().starts_with("request or response body error for url (")) << cut.error();

    // A folder already holding the target's name makes the final step fail with the operating
    // system's text, and that folder is the only name left.
    fs::create_directories(checkpoints() / "folder.safetensors");
    auto folder = download(14, file_url(1'048'576), "folder.safetensors");
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
    EXPECT_EQ(names_in(checkpoints()), std::vector<std::string>{"folder.safetensors"});
}

// The head arrives after 1.5 seconds, five times the 300 ms read limit, yet the download succeeds:
// the limit is not applied while waiting for the head.
TEST_F(DownloadModel, TheWaitForTheHeadHasNoLimit) {
    DownloadLimits limits;
    limits.read = 300ms;
    EXPECT_TRUE(download(5, file_url(1'048'576, "&head_delay_ms=1500"), "slow.safetensors",
                         std::nullopt, limits)
                    .ok());
    EXPECT_TRUE(holds_pattern(checkpoints() / "slow.safetensors", 1'048'576));
}

TEST_F(DownloadModel, RedirectsAreFollowedUpToTen) {
    // The percent-encoded form of /file?size=1048576, passed as the place the last redirect points
    // to.
    const std::string to = "%2Ffile%3Fsize%3D1048576";
    ASSERT_TRUE(download(6, "/redirect/2?to=" + to, "three.safetensors").ok());
    ASSERT_TRUE(download(6, "/redirect/9?to=" + to, "ten.safetensors").ok());
    // /redirect/9 still succeeds and /redirect/10 fails with the client's redirect error, so only
    // two files are written.
    auto eleven = download(6, "/redirect/10?to=" + to, "eleven.safetensors");
    ASSERT_FALSE(eleven.ok());
    EXPECT_TRUE(eleven.error().starts_with("error following redirect for url (")) << eleven.error();
    EXPECT_EQ(names_in(checkpoints()).size(), 2u);
    EXPECT_TRUE(holds_pattern(checkpoints() / "ten.safetensors", 1'048'576));
}

TEST_F(DownloadModel, ClientFailuresCarryTheClientText) {
    // A port that nobody listens on.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    const std::string closed = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/m";
    ::close(fd);

    // A refused connection fails when sending; a host with a space, an unsupported scheme and a
    // missing scheme fail while the request is built. Each text names the URL and then the
    // client's detail.
    const std::map<std::string, std::string> cases = {
        {closed, "error sending request for url (" + closed + "): "},
        {"http://exa mple/", "builder error for url (http://exa mple/): "},
        {"ftp://127.0.0.1/m", "builder error for url (ftp://127.0.0.1/m): "},
        // Used as passed: no scheme is guessed.
        {"127.0.0.1/m", "builder error for url (127.0.0.1/m): "},
    };
    for (const auto& [url, start] : cases) {
        auto result = download(8, url, "model.safetensors");
        ASSERT_FALSE(result.ok()) << url;
        EXPECT_TRUE(result.error().starts_with(start)) << result.error();
        EXPECT_GT(result.error().size(), start.size()) << "the client's own detail follows";
    }
    EXPECT_TRUE(names_in(checkpoints()).empty());
}

TEST_F(DownloadModel, TwoDownloadsAtOnceEachWithItsOwnEvents) {
    // Both heads come late, so both transfers stand at the same time.
    Result<void> first = Err{""}, second = Err{""};
    std::thread a([&] {
        first = download(11, file_url(4'194'304, "&piece=65536&head_delay_ms=300"), "a.ckpt");
    });
    std::thread b([&] {
        second = download(22, file_url(2'097'152, "&framing=chunked&head_delay_ms=300"), "b.ckpt",
                          "animatediff_models");
    });
    a.join();
    b.join();
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(second.ok()) << second.error();
    const auto events_a = progress_of(app, 11);
    const auto events_b = progress_of(app, 22);
    // 64 pieces plus the final event give 65 for the first; the chunked second announces no
    // length, so it sends only the final event, and the sum matching all events shows nothing else
    // was sent.
    EXPECT_EQ(events_a.size(), 65u);
    EXPECT_EQ(events_b, (std::vector<Progress>{{22, 0, 0, 100.0}}));
    EXPECT_EQ(events_a.size() + events_b.size(), app.events().size());
    for (std::size_t i = 1; i < events_a.size(); ++i)
        EXPECT_GE(events_a[i].downloaded, events_a[i - 1].downloaded);
    EXPECT_TRUE(holds_pattern(checkpoints() / "a.ckpt", 4'194'304));
    // A sub folder places the file under models rather than checkpoints.
    EXPECT_TRUE(holds_pattern(models() / "animatediff_models" / "b.ckpt", 2'097'152));
}

TEST_F(DownloadModel, AnExistingFileCountsAsDownloadedWithoutARequest) {
    // Runs with mock mode off and on: in both, an existing non-empty file succeeds at once with
    // one event whose total and downloaded are its size.
    for (const char* mock : {"false", "true"}) {
        SCOPED_TRACE(mock);
        test::ScopedEnv env("E2E_MOCK", mock);
        fs::create_directories(checkpoints());
        const fs::path big = checkpoints() / "big.safetensors";
        {
            const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // ftruncate gives a 2,000,000,000-byte size without writing data, and the file must
            // keep that size afterwards.
            ASSERT_EQ(::ftruncate(fd, 2'000'000'000), 0); // sparse
            ::close(fd);
        }
        const auto before = app.events().size();
        ASSERT_TRUE(download(9, file_url(1'048'576), "big.safetensors").ok());
        const auto events = app.events();
        ASSERT_EQ(events.size(), before + 1);
        EXPECT_EQ(
            events.back().payload.dump(),
            R"({"model_id":9,"total":2000000000,"downloaded":2000000000,"percentage":100.0})");
        EXPECT_EQ(fs::file_size(big), 2'000'000'000u);
    }
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(DownloadModel, AnExistingEmptyFileIsDownloadedAgain) {
    test::write_file(checkpoints() / "empty.safetensors", "");
    // An empty file does not count as downloaded, so the download runs and replaces it.
    ASSERT_TRUE(download(10, file_url(1'048'576), "empty.safetensors").ok());
    EXPECT_EQ(server.requests(), 1);
    EXPECT_TRUE(holds_pattern(checkpoints() / "empty.safetensors", 1'048'576));
}

// The body began: the empty file stood for the target being written, so a failure removes it
// as it would the truncated target. Refused before the body, it was never taken and stays.
TEST_F(DownloadModel, AnExistingEmptyFileGoesWithAFailedDownloadOnlyOnceTheBodyBegan) {
    const fs::path cut = checkpoints() / "cut.safetensors";
    test::write_file(cut, "");
    EXPECT_FALSE(download(11, file_url(4'194'304, "&cut_at=3000000"), "cut.safetensors").ok());
    EXPECT_FALSE(fs::exists(cut));

    const fs::path small = checkpoints() / "small.safetensors";
    test::write_file(small, "");
    // 20,480 bytes is under the 1 MiB floor; the body was received, so this failure removes the
    // empty file too.
    EXPECT_FALSE(download(11, file_url(20'480), "small.safetensors").ok());
    EXPECT_FALSE(fs::exists(small));

    const fs::path refused = checkpoints() / "refused.safetensors";
    test::write_file(refused, "");
    // A 404 refuses before any body, so the empty file stays and is the only name left.
    EXPECT_FALSE(download(11, "/status/404", "refused.safetensors").ok());
    EXPECT_TRUE(fs::exists(refused));
    EXPECT_EQ(names_in(checkpoints()), std::vector<std::string>{"refused.safetensors"});
}

TEST_F(DownloadModel, MockModeSendsFiveEventsAHundredMillisecondsApart) {
    test::ScopedEnv env("E2E_MOCK", "true");
    std::vector<Progress> expected;
    // The mock announces 100 MiB in five steps of 20 MiB, 20 points each, without contacting the
    // server.
    for (std::uint64_t k = 1; k <= 5; ++k)
        expected.push_back({12, 104'857'600, 20'971'520 * k, 20.0 * k});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(download(12, file_url(1'048'576), "mock.safetensors", "mocked").ok());
        const auto ended = std::chrono::steady_clock::now();
        const auto times = app.times();
        // Times accumulate across rounds; the gap loop starts at 5 × round + 1, so the pause
        // between the two rounds is not checked.
        ASSERT_EQ(times.size(), 5u * (round + 1));
        for (std::size_t i = 5 * round + 1; i < times.size(); ++i)
            EXPECT_GE(times[i] - times[i - 1], 100ms);
        // The call also waits 100 ms after its last event, so four gaps and that wait give at
        // least 500 ms from start to end.
        EXPECT_GE(ended - times.back(), 100ms);
        EXPECT_GE(ended - started, 500ms);
        // The empty file does not count as downloaded, so a second call runs again.
        EXPECT_EQ(fs::file_size(models() / "mocked" / "mock.safetensors"), 0u);
    }
    auto all = progress_of(app, 12);
    EXPECT_EQ(std::vector<Progress>(all.begin(), all.begin() + 5), expected);
    EXPECT_EQ(std::vector<Progress>(all.begin() + 5, all.end()), expected);
    // Events 0 to 4 are the first round; the fifth reads 100.0 in the dump.
    EXPECT_EQ(app.events()[4].payload.dump(),
              R"({"model_id":12,"total":104857600,"downloaded":104857600,"percentage":100.0})");
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(DownloadModel, RefusedNamesAndNoRootCreateNothing) {
    // Each case is refused: an empty or dot name, a name with a slash, backslash or drive prefix,
    // or a sub folder that is absolute, climbs out with .., or carries a drive.
    const struct {
        std::string file_name;
        std::optional<std::string> sub_folder;
    } refused[] = {{"", std::nullopt},      {".", std::nullopt},    {"..", std::nullopt},
                   {"a/b", std::nullopt},   {"a\\b", std::nullopt}, {"c:x", std::nullopt},
                   {"m.ckpt", "/etc"},      {"m.ckpt", "../x"},     {"m.ckpt", "a/../../b"},
                   {"m.ckpt", "c:\\models"}};
    for (const auto& c : refused) {
        auto result = download(13, file_url(1'048'576), c.file_name, c.sub_folder);
        EXPECT_FALSE(result.ok()) << c.file_name << " " << c.sub_folder.value_or("-");
    }
    // No refused case creates even the models folder.
    EXPECT_FALSE(fs::exists(models()));

    // Without a root path the download fails before any request, event or folder.
    state.comfyui_path->value.reset();
    auto result = download(13, file_url(1'048'576), "m.ckpt");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "ComfyUI path not set");
    EXPECT_FALSE(fs::exists(models()));
    EXPECT_EQ(server.requests(), 0);
    EXPECT_TRUE(app.events().empty());
}

// A partial name adds 23 bytes to the target's: names up to the file system's 255 still work.
TEST_F(DownloadModel, NamesUpToTheFileSystemLimit) {
    const std::string kanji = "\xe6\xa8\xa1"; // three bytes
    std::string kanji_252, kanji_255;
    // 80 three-byte characters make 240 bytes and one more makes 243; with the 12-byte
    // .safetensors the names are 252 and 255 bytes, like the two ASCII names.
    for (int i = 0; i < 80; ++i)
        kanji_252 += kanji;
    kanji_255 = kanji_252 + kanji;
    const std::string names[] = {std::string(240, 'm') + ".safetensors",
                                 std::string(243, 'm') + ".safetensors", kanji_252 + ".safetensors",
                                 kanji_255 + ".safetensors"};
    for (const auto& name : names) {
        ASSERT_TRUE(name.size() == 252 || name.size() == 255);
        auto result = download(17, file_url(1'048'576), name);
        ASSERT_TRUE(result.ok()) << name.size() << ": " << result.error();
        EXPECT_TRUE(holds_pattern(checkpoints() / name, 1'048'576));
    }
    EXPECT_EQ(names_in(checkpoints()).size(), 4u);
}

// The clean-up at the end of the program, while a download waits on a server that went quiet:
// its partial file goes at once, and the download, when it ends, leaves nothing either.
TEST_F(DownloadModel, TheEndOfTheProgramRemovesTheFileOfADownloadStillRunning) {
    // The quiet server lives in an optional so it can be destroyed mid-test, ending the stalled
    // connection; its body stops after 131,072 bytes, two 64 KiB pieces.
    std::optional<test::DownloadServer> quiet(std::in_place);
    const std::string url = quiet->url(file_url(4'194'304, "&piece=65536&stall_at=131072"));
    Result<void> result = Err{""};
    std::thread running([&] {
        result = download_model(app, state, {15, url, "quiet.ckpt", std::nullopt});
    });

    const auto partial_with_bytes = [&]() -> std::optional<fs::path> {
        for (const auto& name : names_in(checkpoints()))
            if (is_partial_name(name) && fs::file_size(checkpoints() / name) == 131'072)
                return checkpoints() / name;
        return std::nullopt;
    };
    // Polls every 10 ms, for up to 60 seconds, until a partial file holding all 131,072 bytes sits
    // in the folder.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::optional<fs::path> partial;
    while (!(partial = partial_with_bytes()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(partial) << "the download never got its first bytes";

    // Removing all partial files, as at program end, deletes this one while the download still
    // waits.
    state.partial_files->remove_all();
    EXPECT_FALSE(fs::exists(*partial));
    EXPECT_TRUE(names_in(checkpoints()).empty());

    quiet.reset(); // the stalled read fails
    running.join();
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(names_in(checkpoints()).empty());
    // After the partial files are cleared, a new download is refused with this text and creates
    // nothing.
    EXPECT_EQ(download(15, file_url(1'048'576), "late.ckpt").error(), "The program is ending");
    EXPECT_TRUE(names_in(checkpoints()).empty());
}

// What a run that was killed during a download left beside the target goes with the next
// download of that target.
TEST_F(DownloadModel, AKilledRunsPartialFileGoesWithTheNextDownload) {
    fs::create_directories(checkpoints());
    test::PartialWriter killed(checkpoints() / "model.safetensors");
    ASSERT_FALSE(killed.path().empty());
    // kill() ends the writer and leaves its partial file, which must exist before the download
    // starts.
    killed.kill();
    ASSERT_TRUE(fs::exists(killed.path()));
    ASSERT_TRUE(download(16, file_url(1'048'576), "model.safetensors").ok());
    // Only the target is left: the stale partial file went with the new download.
    EXPECT_EQ(names_in(checkpoints()), std::vector<std::string>{"model.safetensors"});
}

// An answer whose length is not one number, or whose body is not as long as it says, is a
// failed download: nothing stays under the target's name, and the video check stays false.
TEST_F(DownloadModel, AnAnswerThatDisagreesAboutItsLengthIsAFailedDownload) {
    constexpr std::uint64_t kMiB = 1'048'576;
    const std::string conflicting = "Download failed: the server announced conflicting lengths";
    const std::string invalid = "Download failed: the server announced an invalid length";
    const auto short_of = [](std::uint64_t got, std::uint64_t announced) {
        return "Download failed: the body has " + std::to_string(got) +
               " bytes, not the announced " + std::to_string(announced);
    };
    // Chunked bodies carry the true 16 MiB, so a different announced length yields a message with
    // both numbers; %20 in a query is a space, so two values can share one header.
    const struct {
        std::string what;
        std::string query; // after the size
        std::uint64_t size;
        std::optional<std::string> error; // none: a whole download
    } cases[] = {
        {"two lengths, the shorter last", "&announce=16777216&announce=8388608", 16 * kMiB,
         conflicting},
        {"two lengths, the longer last", "&announce=8388608&announce=16777216", 16 * kMiB,
         conflicting},
        {"two lengths in one header", "&announce=8388608,%2016777216", 16 * kMiB, conflicting},
        {"a length that is no number", "&announce=16MiB", 16 * kMiB, invalid},
        {"chunked, longer than announced", "&framing=chunked&announce=8388608", 16 * kMiB,
         short_of(16 * kMiB, 8 * kMiB)},
        {"chunked, shorter than announced", "&framing=chunked&announce=33554432", 16 * kMiB,
         short_of(16 * kMiB, 32 * kMiB)},
        {"the same length twice", "&announce=16777216&announce=16777216", 16 * kMiB, std::nullopt},
        {"the same length twice in one header", "&announce=16777216,%2016777216", 16 * kMiB,
         std::nullopt},
    };
    const std::string checkpoint = "realisticVisionV60B1_v51VAE.safetensors";
    // The motion module is in place: the checkpoint alone decides the video check.
    test::write_file(models() / "animatediff_models" / "v3_sd15_mm.ckpt", "");
    // resize_file gives the module 32 MiB without writing data.
    fs::resize_file(models() / "animatediff_models" / "v3_sd15_mm.ckpt", 32 * kMiB);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = download(20, file_url(c.size, c.query), checkpoint);
        // Failures keep nothing and leave the check false; a success makes it true, and the
        // checkpoint is then removed so the next case starts without it.
        if (c.error) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), *c.error);
            EXPECT_TRUE(names_in(checkpoints()).empty()) << "something was kept";
            EXPECT_FALSE(check_video_model_ready(state, kAnimateDiff.name));
        } else {
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_TRUE(holds_pattern(checkpoints() / checkpoint, c.size));
            EXPECT_TRUE(check_video_model_ready(state, kAnimateDiff.name));
            fs::remove(checkpoints() / checkpoint);
        }
    }
}

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/process/engine_output_relay.hpp"
#include "engine/state/engine_lines.hpp"
#include "support/recording_app.hpp"

using namespace ombrevia;

namespace {

// Feeds bytes through a real pipe into one relay and returns what reached the console.
std::string relay_through_pipe(test::RecordingApp& app, const std::string& bytes, bool err) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
    });
    if (err) {
        testing::internal::CaptureStderr();
        relay_engine_stderr(app, platform::UniqueFd(fds[0]));
        writer.join();
        return testing::internal::GetCapturedStderr();
    }
    testing::internal::CaptureStdout();
    relay_engine_stdout(app, platform::UniqueFd(fds[0]));
    writer.join();
    return testing::internal::GetCapturedStdout();
}

std::vector<std::string> payloads(const test::RecordingApp& app, const std::string& event) {
    std::vector<std::string> out;
    for (const auto& e : app.events()) {
        EXPECT_EQ(e.name, event);
        out.push_back(e.payload.get<std::string>());
    }
    return out;
}

TEST(OutputRelay, LinesWithoutTheirBreaksToConsoleAndPage) {
    test::RecordingApp app;
    const std::string long_line(20000, 'x'); // longer than the read buffer
    const std::string console =
        relay_through_pipe(app,
                           "first line\r\n  kept blanks  \r\n\n\r\r\n\r\r\nlf only\n" + long_line +
                               "\nlast without break",
                           false);
    const std::vector<std::string> lines = {"first line", "  kept blanks  ", "lf only", long_line,
                                            "last without break"};
    EXPECT_EQ(payloads(app, "engine-stdout"), lines);
    std::string expected;
    for (const auto& l : lines)
        expected += "[Engine Stdout] " + l + "\n";
    EXPECT_EQ(console, expected);
}

// A progress bar on a pipe: one "\n"-ended line of updates, each begun by a carriage return.
TEST(OutputRelay, EachCarriageReturnEndsALineOfItsOwn) {
    const std::string updates = "\r  0%|          | 0/3 [00:00<?, ?it/s]"
                                "\r 33%|###3      | 1/3 [00:01<00:02,  1.00s/it]"
                                "\r100%|##########| 3/3 [00:03<00:00,  1.00s/it]\n";
    const std::string wide(9000, 'w'); // a piece longer than the read buffer
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {updates,
         {"  0%|          | 0/3 [00:00<?, ?it/s]", " 33%|###3      | 1/3 [00:01<00:02,  1.00s/it]",
          "100%|##########| 3/3 [00:03<00:00,  1.00s/it]"}},
        {"before\n" + updates + "after\n",
         {"before", "  0%|          | 0/3 [00:00<?, ?it/s]",
          " 33%|###3      | 1/3 [00:01<00:02,  1.00s/it]",
          "100%|##########| 3/3 [00:03<00:00,  1.00s/it]", "after"}},
        {"a\rb\r\rc", {"a", "b", "c"}},
        {"\r\r\r\n\r", {}},
        {"  x \r\n y\r", {"  x ", " y"}},
        {"\r" + wide + "\r" + wide + "\n", {wide, wide}},
        {"ü\ré\r", {"ü", "é"}},
    };
    for (const auto& c : cases) {
        test::RecordingApp app;
        const std::string console = relay_through_pipe(app, c.bytes, true);
        EXPECT_EQ(payloads(app, "engine-stderr"), c.lines) << c.bytes.substr(0, 80);
        std::string expected;
        for (const auto& l : c.lines)
            expected += "[Engine Stderr] " + l + "\n";
        EXPECT_EQ(console, expected);
    }
}

TEST(OutputRelay, ALineThatIsNotUtf8EndsTheStreamForGood) {
    test::RecordingApp app;
    const std::string console =
        relay_through_pipe(app, "before\rstill\nbad \xff\xfe line\nafter\nälso after\n", true);
    EXPECT_EQ(payloads(app, "engine-stderr"), (std::vector<std::string>{"before", "still"}));
    EXPECT_EQ(console, "[Engine Stderr] before\n[Engine Stderr] still\n");
}

TEST(OutputRelay, ProgressLinesCarryNoConsoleOutput) {
    test::RecordingApp app;
    testing::internal::CaptureStdout();
    emit_engine_stdout(app, "Downloading ComfyUI...");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(payloads(app, "engine-stdout"), (std::vector<std::string>{"Downloading ComfyUI..."}));
}

} // namespace

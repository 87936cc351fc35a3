/*
 * Tests how the engine's output streams reach the app. Bytes go through a real pipe into
 * relay_engine_stdout or relay_engine_stderr. Each finished line is sent as an engine-stdout or
 * engine-stderr event and printed to the console with a prefix. The cases cover splitting on "\n",
 * "\r\n" and a bare "\r", the dropping of empty lines, replacement of bytes that are not UTF-8,
 * and the cutting of very long lines into marked parts. RecordingApp collects the events, and
 * gtest's capture collects the console.
 */
#include <gtest/gtest.h>

#include <numeric>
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
    // The writer runs on its own thread because a pipe holds only a limited amount of data.
    // Writing everything before the relay starts reading could block for good.
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
            // A failed write stops early. Closing the write end is what lets the relay see end of
            // file and return.
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
    });
    // Capture starts before the relay so every console line it prints is caught. The writer is
    // joined only after the relay has returned, which happens once the writer has closed its end.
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

// Every recorded event must carry the expected name; its payload is the line text.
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
    // Blank lines, including lines made only of carriage returns, produce nothing. Spaces inside a
    // line are kept, and a last line without a break is still sent once the pipe closes.
    const std::vector<std::string> lines = {"first line", "  kept blanks  ", "lf only", long_line,
                                            "last without break"};
    EXPECT_EQ(payloads(app, "engine-stdout"), lines);
    // Each console line is the same text behind the prefix, ended by a single "\n".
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
    // On stderr a bare "\r" ends a line too. So "a\rb\r\rc" yields three lines, and the empty
    // piece between the two "\r" is dropped. "\r\n" still counts as one line end, not as an end
    // plus an empty line.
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

// Names in a legacy encoding, cut sequences, surrogates: each maximal invalid part becomes one
// U+FFFD, and the lines after it still arrive.
TEST(OutputRelay, BytesThatAreNotUtf8AreShownReplacedAndReadingGoesOn) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    // Replacement does not disturb line splitting. A bad byte just before "\r" still ends its own
    // line, and the next line is decoded afresh.
    const Case cases[] = {
        {"before\rbad \xff\xfe line\nafter\n\xe4lso after\n",
         {"before", "bad \uFFFD\uFFFD line", "after", "\uFFFDlso after"}},
        {"cut \xe2\x82 short\n\xf0\x9f\x98\n", {"cut \uFFFD short", "\uFFFD"}},
        {"\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80\n",
         {"\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD\uFFFD"}},
        {"Mod\xe8le charg\xe9\r\xfc\r", {"Mod\uFFFDle charg\uFFFD", "\uFFFD"}},
    };
    for (const auto& c : cases) {
        test::RecordingApp app;
        const std::string console = relay_through_pipe(app, c.bytes, true);
        EXPECT_EQ(payloads(app, "engine-stderr"), c.lines) << c.bytes;
        std::string expected;
        for (const auto& l : c.lines)
            expected += "[Engine Stderr] " + l + "\n";
        EXPECT_EQ(console, expected);
    }
}

// Parts of at most 1 MiB, each after the first marked, none splitting a character.
TEST(OutputRelay, ALineLongerThanTheBoundGoesInMarkedParts) {
    // 1 << 20 is 1,048,576 bytes. The "[continued] " marker adds 12, which is the slack allowed
    // for each part below.
    constexpr std::size_t kBound = std::size_t{1} << 20;
    const std::string euro = "\xe2\x82\xac"; // three bytes
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    const std::string full(kBound, 'a');
    // The euro sign would straddle the bound: it opens the second part whole.
    const std::string straddling = std::string(kBound - 1, 'b') + euro + "c";
    // A line of exactly kBound bytes stays whole, and one byte more spills into a continued part.
    // Two full bounds plus "yz" give three parts. A bad byte just past the bound becomes a
    // replacement at the start of the continued part.
    const Case cases[] = {
        {full + "\n", {full}},
        {full + "x\nnext\n", {full, "[continued] x", "next"}},
        {full + full + "yz", {full, "[continued] " + full, "[continued] yz"}},
        {straddling + "\n", {std::string(kBound - 1, 'b'), "[continued] " + euro + "c"}},
        {full + "\xff\n", {full, "[continued] \uFFFD"}},
    };
    for (const auto& c : cases) {
        test::RecordingApp app;
        const std::string console = relay_through_pipe(app, c.bytes, false);
        const auto lines = payloads(app, "engine-stdout");
        ASSERT_EQ(lines.size(), c.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_LE(lines[i].size(), kBound + 12);
            EXPECT_TRUE(lines[i] == c.lines[i]) << i << ": " << lines[i].substr(0, 40);
        }
        // Each console line is 17 bytes longer than its payload: 16 for the "[Engine Stdout] "
        // prefix and 1 for the line feed.
        EXPECT_EQ(console.size(), std::accumulate(c.lines.begin(), c.lines.end(), std::size_t{0},
                                                  [](std::size_t n, const std::string& l) {
                                                      return n + l.size() + 17;
                                                  }));
    }
}

// A line without end does not hold back what follows: its parts go out while it is written.
TEST(OutputRelay, PartsOfALineWithoutEndGoOutWhileItIsStillWritten) {
    test::RecordingApp app;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread relay([&] { relay_engine_stdout(app, platform::UniqueFd(fds[0])); });
    auto write_all = [&](const std::string& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<std::size_t>(n);
        }
    };
    testing::internal::CaptureStdout();
    // 5 << 19 bytes is 2.5 MiB, so two full 1 MiB parts can go out before any line end is written.
    // The half left over follows only with the "\n".
    write_all(std::string(std::size_t{5} << 19, 'z')); // two and a half parts, no line end
    // The wait happens while the write end is still open, so two events at this point can only be
    // parts cut from the unfinished line.
    const bool parts_out = app.wait_for_events(2);
    write_all("\nafter\n");
    ::close(fds[1]);
    relay.join();
    (void)testing::internal::GetCapturedStdout();
    EXPECT_TRUE(parts_out) << "the parts waited for the rest of the line";
    const auto lines = payloads(app, "engine-stdout");
    // The four lines are the first part, a continued full part, the continued half part that the
    // line feed closes, and "after".
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "[continued] " + std::string(std::size_t{1} << 19, 'z'));
    EXPECT_EQ(lines[3], "after");
}

TEST(OutputRelay, ProgressLinesCarryNoConsoleOutput) {
    test::RecordingApp app;
    testing::internal::CaptureStdout();
    // emit_engine_stdout only raises the event; unlike relayed engine output, it prints nothing to
    // the console.
    emit_engine_stdout(app, "Downloading ComfyUI...");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(payloads(app, "engine-stdout"), (std::vector<std::string>{"Downloading ComfyUI..."}));
}

} // namespace

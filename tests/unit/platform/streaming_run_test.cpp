/*
 * Tests streaming a child's output line by line: a splitter that turns byte chunks into lines, a
 * buffer that keeps only the last bytes of a stream, and a run that hands stdout lines to a
 * callback while keeping a bounded tail of stderr.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <vector>

#include "platform/streaming_run.hpp"

using namespace ombrevia::platform;

namespace {

// Feeds the chunks in order and calls finish at the end, so a last line without a line end is
// still handed out.
std::vector<std::string> split(const std::vector<std::string>& chunks) {
    std::vector<std::string> lines;
    const auto keep = [&](std::string_view line) { lines.emplace_back(line); };
    LineSplitter splitter;
    for (const auto& chunk : chunks)
        splitter.feed(chunk, keep);
    splitter.finish(keep);
    return lines;
}

// Names sh by an absolute path, so no PATH search takes part.
SpawnRequest sh(const std::string& script) {
    SpawnRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", script};
    return request;
}

} // namespace

TEST(LineSplitter, EveryLineEndAndChunkBoundary) {
    using Lines = std::vector<std::string>;
    // Empty lines are dropped, as the run of bare line ends shows, and a line split over several
    // chunks is joined back together.
    const std::vector<std::pair<std::vector<std::string>, Lines>> cases{
        {{"a\nb\n"}, {"a", "b"}},
        {{"a\r\nb\r\n"}, {"a", "b"}},
        // A progress bar redraws itself with a bare CR: each state is a line of its own.
        {{" 10%\r 50%\r100%\n"}, {" 10%", " 50%", "100%"}},
        {{"no end"}, {"no end"}},
        {{"\n\n\r\n"}, {}},
        {{"sp", "lit\r", "\nnext"}, {"split", "next"}},
        {{}, {}},
    };
    for (const auto& [chunks, expected] : cases)
        EXPECT_EQ(split(chunks), expected) << ::testing::PrintToString(chunks);
}

TEST(TailBuffer, KeepsOnlyTheLastBytes) {
    // With room for 5 bytes, abc plus defg makes seven and keeps the last five, cdefg; a single
    // append longer than the bound keeps only its own last five.
    TailBuffer tail(5);
    tail.append("abc");
    EXPECT_EQ(tail.text(), "abc");
    tail.append("defg");
    EXPECT_EQ(tail.text(), "cdefg");
    tail.append("0123456789");
    EXPECT_EQ(tail.text(), "56789");
}

TEST(RunStreaming, LinesArriveAndErrorOutputKeepsItsEnd) {
    std::vector<std::string> lines;
    auto run = run_streaming(sh("printf 'one\\ntwo\\r\\nthree'; printf 'e1\\ne2\\n' >&2; exit 3"),
                             [&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(run->err, "e1\ne2\n");
    // Stdout lines go to the callback only, so the captured out text stays empty.
    EXPECT_TRUE(run->out.empty());
    ASSERT_TRUE(WIFEXITED(run->wait_status));
    EXPECT_EQ(WEXITSTATUS(run->wait_status), 3);
}

// Far more than a pipe holds on both streams at once: a reader that drained one pipe before
// the other would leave the child blocked on a full pipe for ever.
TEST(RunStreaming, BothStreamsLargeWithoutStallingAndTheTailIsBounded) {
    std::size_t count = 0;
    std::string last;
    auto run = run_streaming(
        sh("i=0; while [ $i -lt 20000 ]; do "
           "echo \"out line $i\"; echo \"err line $i\" >&2; "
           "i=$((i+1)); done"),
        [&](std::string_view line) {
            ++count;
            last = line;
        },
        1000);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(count, 20000u);
    EXPECT_EQ(last, "out line 19999");
    EXPECT_EQ(run->err.size(), 1000u);
    EXPECT_TRUE(run->err.ends_with("err line 19999\n"));
    EXPECT_EQ(run->wait_status, 0);
}

TEST(RunStreaming, AProgramThatCannotStartIsAnError) {
    SpawnRequest request;
    request.program = "/nonexistent/program";
    auto run = run_streaming(request, [](std::string_view) {});
    ASSERT_FALSE(run.ok());
    EXPECT_TRUE(run.error().ends_with("(os error 2)")) << run.error();
}

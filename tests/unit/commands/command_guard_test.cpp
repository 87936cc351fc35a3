// A fault inside a command ends that command with an error reply: exceptions from the body,
// a body that runs out of memory, a task whose thread cannot start and a responder that throws.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "commands/command_guard.hpp"
#include "commands/dispatcher.hpp"
#include "engine/state/engine_manager.hpp"
#include "support/recording_app.hpp"
#include "support/temp_folder.hpp"

using namespace ombrevia;
using nlohmann::json;

namespace {

namespace fs = std::filesystem;

struct Thrown {
    const char* name;
    void (*raise)();
    const char* what;
};

const Thrown kThrown[] = {
    {"bad_alloc", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
    {"filesystem_error", [] { (void)fs::file_size("/nonexistent-ombrevia-guard-test"); },
     "filesystem error: cannot get file size: No such file or directory "
     "[/nonexistent-ombrevia-guard-test]"},
    {"json_type_error", [] { (void)json(5).get<std::string>(); },
     "[json.exception.type_error.302] type must be string, but is number"},
    {"length_error",
     [] {
         std::string text;
         text.resize(text.max_size() + 1);
     },
     "basic_string::_M_replace_aux"},
    {"not_an_exception", [] { throw 42; }, "unknown exception"},
};

void PrintTo(const Thrown& t, std::ostream* out) {
    *out << t.name;
}

class GuardedReply : public ::testing::TestWithParam<Thrown> {};

TEST_P(GuardedReply, AThrowingCommandFailsWithTheInternalErrorText) {
    const Reply reply = guarded_reply("get_history", [] {
        GetParam().raise();
        return Reply::success("not reached");
    });
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, std::string("Internal error in get_history: ") + GetParam().what);
}

INSTANTIATE_TEST_SUITE_P(Table, GuardedReply, ::testing::ValuesIn(kThrown),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GuardedReply, AReplyPassesThroughUnchanged) {
    const Reply reply = guarded_reply("get_history", [] { return Reply::failure("no history"); });
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "no history");
}

TEST(DeliverReply, AThrowingResponderDoesNotEscape) {
    int calls = 0;
    const Responder throwing = [&](Reply) {
        ++calls;
        throw std::runtime_error("the page is gone");
    };
    deliver_reply("get_history", throwing, Reply::success(nullptr));
    EXPECT_EQ(calls, 1);
}

// What a limited address space leaves of the process: enough for the calls made here, too
// little for a new thread's stack (slack 1 MiB) or a large buffer (slack 32 MiB).
void limit_address_space(std::size_t slack) {
    std::ifstream status("/proc/self/status");
    std::string line;
    std::size_t kib = 0;
    while (std::getline(status, line))
        if (line.starts_with("VmSize:"))
            kib = std::strtoull(line.c_str() + 7, nullptr, 10);
    const rlimit limit{kib * 1024 + slack, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        std::_Exit(3);
}

// Runs in a child process (a death test): dispatches one call with the address space limited
// and exits 0 when exactly one reply came back, a failure starting with `starts`.
void expect_one_failure(const char* command, json payload, const fs::path& data,
                        EngineManager& state, std::size_t slack, const std::string& starts) {
    test::RecordingApp app(data);
    std::atomic<int> replies{0};
    std::atomic<bool> answered{false};
    Reply first;
    Invocation invocation{command, std::move(payload), [&](Reply reply) {
                              if (replies.fetch_add(1) == 0)
                                  first = std::move(reply);
                              answered = true;
                          }};
    limit_address_space(slack);
    const bool handled = dispatch_invoke(app, state, invocation);
    // Only a failure bound: an unanswered call ends the child with its own status.
    for (int waited_ms = 0; !answered; ++waited_ms) {
        if (waited_ms > 60'000)
            std::_Exit(2);
        ::usleep(1000);
    }
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &unlimited);
    // _Exit skips the destructors: the child's own folder goes here.
    std::error_code ec;
    fs::remove_all(data, ec);
    const std::string text = first.value.is_string() ? first.value.get<std::string>() : "";
    if (!handled || replies != 1 || first.ok || !text.starts_with(starts)) {
        std::fprintf(stderr, "handled %d, replies %d, reply %s\n", handled, replies.load(),
                     first.value.dump().c_str());
        std::_Exit(1);
    }
    std::_Exit(0);
}

class CommandFaults : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    test::TempFolder temp;
    EngineManager state;
};

TEST_F(CommandFaults, ATaskWhoseThreadCannotStartIsAnsweredWithAnError) {
    EXPECT_EXIT(expect_one_failure("get_comfyui_history", {{"promptId", "1"}}, temp.path(), state,
                                   1 << 20,
                                   "Internal error in get_comfyui_history: its task could not "
                                   "be started"),
                ::testing::ExitedWithCode(0), "");
}

// The history file is mapped whole: with no address space for it the command fails with the
// system's reason, the process lives.
TEST_F(CommandFaults, AnInlineBodyOutOfMemoryAnswersWithAnError) {
    test::write_file(temp / "history.json", "[");
    fs::resize_file(temp / "history.json", std::uintmax_t{1} << 30);
    EXPECT_EXIT(expect_one_failure("get_history", json::object(), temp.path(), state, 32 << 20,
                                   "Cannot allocate memory (os error 12)"),
                ::testing::ExitedWithCode(0), "");
}

// The newest output is encoded whole: a task that runs out of memory fails the same way. The
// file is below the media bound, which refuses larger ones before anything is held.
TEST_F(CommandFaults, ATaskBodyOutOfMemoryAnswersWithAnError) {
    const fs::path output = temp / "ComfyUI" / "output" / "ComfyUI_00001_.png";
    test::write_file(output, "png");
    fs::resize_file(output, std::uintmax_t{256} << 20);
    update_comfyui_path(state, temp.path().string());
    EXPECT_EXIT(expect_one_failure("get_latest_output", {{"prefix", "ComfyUI"}}, temp.path(), state,
                                   32 << 20, "Internal error in get_latest_output: std::bad_alloc"),
                ::testing::ExitedWithCode(0), "");
}

} // namespace

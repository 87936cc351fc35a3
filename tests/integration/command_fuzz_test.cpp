// Random and malformed arguments for every command, run through the real dispatcher with the
// real bodies. Each call must be answered exactly once, with the argument error its payload
// calls for or else by its body; nothing outside a temporary home may change; and the process
// must live through it all. Fixed seed and case count, so a failure comes back on the next run
// (OMBREVIA_FUZZ_SEED and OMBREVIA_FUZZ_CASES choose others).
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "bridge/payload_decoding.hpp"
#include "command_fuzz_model.hpp"
#include "command_fuzz_values.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "engine/state/engine_endpoint.hpp"
#include "engine/state/engine_manager.hpp"
#include "engine_test_support.hpp"
#include "support/recording_app.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace ombrevia::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Deep enough to find recursion in the payload's parsing; the second overflows a thread's
// stack when copied or written recursively.
constexpr std::size_t kDeepLevels = 10'000;
constexpr std::size_t kDeeperLevels = 200'000;
// At most this many calls may stay unanswered before the next case is dispatched, so tasks run
// beside inline calls without piling up.
constexpr std::size_t kMaxTasksInFlight = 32;
// The longest a single wait on the board may last; a wait that times out counts as calls that
// stopped answering.
constexpr auto kReplyLimit = std::chrono::seconds(90);

// Unset or empty gives the fallback; text that strtoull cannot read gives 0, so
// OMBREVIA_FUZZ_CASES=abc runs no cases.
std::size_t env_number(const char* name, std::size_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

// A local port that refuses every connection: bound, never listening, held for the run.
class ClosedPort {
  public:
    // Binding loopback port 0 lets the system choose a free port, and getsockname reads it back;
    // with no listen, connections to it are refused while it stays reserved. If socket or bind
    // fails, port_ stays 0, which run_fuzz asserts against.
    ClosedPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) == 0)
            port_ = ntohs(addr.sin_port);
    }
    // Closing frees the port, so the object must outlive every URL built from it; copying is
    // deleted so that two objects never close the same descriptor.
    ~ClosedPort() { ::close(fd_); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Every file below a folder with its size, time and content, to see that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    // Each entry holds mode, size, modification time to the nanosecond and, for regular files, the
    // content, keyed by path relative to the folder. lstat keeps links as links instead of
    // following them. An error stops the walk without a report, so an unreadable folder gives a
    // partial map.
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat info {};
        // An entry that disappears between listing and lstat is left out instead of failing the
        // walk.
        if (::lstat(it->path().c_str(), &info) != 0)
            continue;
        std::ostringstream line;
        line << info.st_mode << ' ' << info.st_size << ' ' << info.st_mtim.tv_sec << '.'
             << info.st_mtim.tv_nsec;
        if (S_ISREG(info.st_mode))
            line << ' ' << read_file(it->path());
        out[fs::relative(it->path(), folder).string()] = line.str();
    }
    return out;
}

// Only the folder's direct entries; an absent or unreadable folder gives an empty set.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

// Follows links, unlike snapshot; used on /etc/passwd to see that its size and time did not
// change.
std::string stat_line(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return "absent";
    return std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec);
}

// The temporary home: application data, temporary folder, working folder, two engine roots
// without an interpreter (a start fails at once) and sentinel files that no command may touch.
struct FuzzHome {
    // Members are initialised in declaration order, so folder must stay first: every path below is
    // built from it.
    TempFolder folder;
    fs::path home = folder.path() / "home";
    fs::path data = home / ".local" / "share" / "ombrevia";
    fs::path tmp = home / "tmp";
    // Commands run with this as the current folder (see FuzzEnvironment), so relative texts
    // resolve several levels deep inside the home.
    fs::path work = home / "work" / "a" / "b" / "c" / "d";
    fs::path outside = home / "outside";
    fs::path engine_a = home / "engines" / "A";
    fs::path engine_b = home / "engines" / "B";
    // A root text with a NUL byte names these by its part before the NUL: a file and an
    // empty folder that must both survive.
    fs::path root_file = home / "engines" / "file";
    fs::path empty_root = home / "engines" / "empty";

    // Builds the tree before any command runs. Both engine roots get keep.txt sentinels at three
    // levels, which run_fuzz reads back afterwards, and output files that commands looking for
    // outputs can find.
    FuzzHome() {
        for (const auto& dir : {data, tmp, work})
            fs::create_directories(dir);
        write_file(root_file, "a file, not a root");
        fs::create_directories(empty_root);
        // The outside tree is compared whole, through snapshot, before and after the run.
        write_file(outside / "keep.txt", "outside");
        write_file(outside / "nested" / "keep.txt", "nested");
        for (const auto& root : {engine_a, engine_b}) {
            write_file(root / "keep.txt", "root");
            write_file(root / "ComfyUI" / "keep.txt", "engine");
            write_file(root / "ComfyUI" / "models" / "keep.txt", "models");
            write_file(root / "ComfyUI" / "output" / "ComfyUI_00001_.png", "png");
            write_file(root / "ComfyUI" / "output" / "MusicGen_00001_.wav", "wav");
            fs::create_directories(root / "ComfyUI" / "models" / "checkpoints");
            fs::create_directories(root / "ComfyUI" / "custom_nodes");
        }
    }

    // The root folders that the commands may add below an engine root.
    static const std::set<std::string>& allowed_in_root() {
        // Any other entry found directly in an engine root after the run fails the test;
        // allowed_in_engine does the same for the ComfyUI folder.
        static const std::set<std::string> names = {"ComfyUI", "keep.txt"};
        return names;
    }
    static const std::set<std::string>& allowed_in_engine() {
        static const std::set<std::string> names = {"keep.txt", "models",       "output",
                                                    "input",    "custom_nodes", "user"};
        return names;
    }
};

// The environment of the run: everything that names a folder points into the home, and every
// outside address at the refusing port.
class FuzzEnvironment {
  public:
    // Each ScopedEnv sets one variable or, given nullopt, removes it, and is held in vars_ while
    // the environment lives. With the proxies removed and NO_PROXY set to *, every overridden
    // address points straight at the refusing port.
    FuzzEnvironment(const FuzzHome& home, const std::string& closed) {
        const std::pair<const char*, std::optional<std::string>> settings[] = {
            {"HOME", home.home.string()},
            {"XDG_DATA_HOME", (home.home / ".local" / "share").string()},
            {"XDG_CACHE_HOME", (home.home / ".cache").string()},
            {"XDG_CONFIG_HOME", (home.home / ".config").string()},
            {"TMPDIR", home.tmp.string()},
            {"USERPROFILE", std::nullopt},
            {"E2E_MOCK", std::nullopt},
            {"http_proxy", std::nullopt},
            {"https_proxy", std::nullopt},
            {"HTTP_PROXY", std::nullopt},
            {"HTTPS_PROXY", std::nullopt},
            {"ALL_PROXY", std::nullopt},
            {"all_proxy", std::nullopt},
            {"NO_PROXY", "*"},
            {"PIP_INDEX_URL", closed + "/simple"},
            {"OMBREVIA_RELEASE_DOWNLOAD_URL", closed + "/release/"},
            {"OMBREVIA_VLM_NODES_REPO_URL", closed + "/vlm"},
            {"OMBREVIA_PARLER_TTS_REPO_URL", closed + "/parler"},
            {"OMBREVIA_ANIMATEDIFF_REPO_URL", closed + "/animatediff"},
            {"OMBREVIA_VIDEO_HELPER_SUITE_REPO_URL", closed + "/vhs"},
            {"OMBREVIA_TRIPOSR_REPO_URL", closed + "/triposr"},
            {"OMBREVIA_CPU_WHEEL_INDEX_URL", closed + "/cpu"},
            {"OMBREVIA_ENGINE_SOURCE_URL", closed + "/ComfyUI-0.3.64.tar.gz"},
            {"OMBREVIA_TORCH_CPU_INDEX_URL", closed + "/torch-cpu"},
            {"OMBREVIA_TORCH_CUDA_INDEX_URL", closed + "/torch-cuda"},
            {"OMBREVIA_MODEL_CATALOGUE_URL", closed + "/catalogue"},
            {"OMBREVIA_MODEL_HUB_URL", closed + "/hub"},
            {"OMBREVIA_TRANSLATOR_URL", closed + "/translate"},
        };
        for (const auto& [name, value] : settings)
            vars_.push_back(std::make_unique<ScopedEnv>(name, value));
        // The current folder changes after the variables are set, and the destructor restores it
        // with an error_code, so a failure there throws nothing.
        old_cwd_ = fs::current_path();
        fs::current_path(home.work);
    }
    ~FuzzEnvironment() {
        std::error_code ec;
        fs::current_path(old_cwd_, ec);
    }

  private:
    std::vector<std::unique_ptr<ScopedEnv>> vars_;
    fs::path old_cwd_;
};

// One invocation and what came back.
struct CallRecord {
    const CommandKeys* command = nullptr;
    std::string shown; // the payload, shortened for messages
    ArgVerdict verdict;
    std::map<std::string, std::string> texts; // the text arguments, for the checks after
    bool task = false;
    // Atomic because a task's responder may run on another thread and may be called more than
    // once; only the first call stores its reply.
    std::atomic<int> replies{0};
    // Written under the board's mutex by the first responder call, and read by judge only after
    // every call has answered.
    Reply reply;
};

// Owns each CallRecord and counts the calls still unanswered. A deque is used because emplace_back
// never moves earlier elements, and each responder keeps a reference to its record. Responders
// hold a shared_ptr to the board, so the board must be owned by a shared_ptr, and a late reply
// still finds it alive.
class Board : public std::enable_shared_from_this<Board> {
  public:
    CallRecord& add() {
        std::lock_guard lock(mutex_);
        ++outstanding_;
        return records_.emplace_back();
    }
    Responder responder(CallRecord& record) {
        return [self = shared_from_this(), &record](Reply reply) {
            // Only the first reply is stored and lowers outstanding_; a later one only raises
            // replies, which judge reports.
            if (record.replies.fetch_add(1) != 0)
                return;
            std::lock_guard lock(self->mutex_);
            record.reply = std::move(reply);
            --self->outstanding_;
            self->changed_.notify_all();
        };
    }
    // False when the calls did not all answer in time.
    bool wait_until_at_most(std::size_t outstanding) {
        std::unique_lock lock(mutex_);
        // Wakes at each answer and returns true once outstanding_ is at most the bound, or false
        // after kReplyLimit.
        return changed_.wait_for(lock, kReplyLimit, [&] { return outstanding_ <= outstanding; });
    }
    std::deque<CallRecord>& records() { return records_; }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t outstanding_ = 0;
    std::deque<CallRecord> records_;
};

// Bytes show only their length. A value nested over 1000 deep shows only its depth, because
// dumping it would recurse as deep. Other texts over 240 bytes are cut to 200 plus their full
// size, and invalid UTF-8 is replaced instead of throwing.
std::string shown_payload(const Payload& payload) {
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&payload))
        return "bytes[" + std::to_string(bytes->size()) + "]";
    const json& value = std::get<json>(payload);
    if (const auto depth = nesting_of(value); depth > 1000)
        return "(nested " + std::to_string(depth) + " deep)";
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    if (text.size() > 240)
        text = text.substr(0, 200) + "...(" + std::to_string(text.size()) + " bytes)";
    return text;
}

// Every payload goes through the decoder used for the page's messages, so the fuzz sends only what
// the bridge can deliver; a refusal throws and ends the test instead of counting as a case.
Payload parsed(const std::string& text) {
    auto payload = shell::decode_payload("json", text);
    if (!payload)
        throw std::runtime_error("the payload parser refused " + text.substr(0, 80));
    return std::move(*payload);
}

// Builds the payloads of one command's cases.
class PayloadMaker {
  public:
    PayloadMaker(FuzzValues& values, std::vector<std::string> roots)
        : v_(values), roots_(std::move(roots)) {}

    // Out of 100, rolls 0–3 give a bytes payload, 4–7 a JSON value that is not an object, 8–9
    // deeply nested text, and 10–99 an object built key by key. Example: roll 6 serialises
    // not_an_object() and parses it back.
    Payload make(const CommandKeys& command, bool free_roots) {
        const auto roll = v_.below(100);
        if (roll < 4)
            return bytes_payload();
        if (roll < 8)
            return parsed(not_an_object().dump());
        if (roll < 10)
            return parsed(FuzzValues::deep_text(deep_levels(), v_.chance(0.5)));
        json body = json::object();
        for (const auto& key : command.keys)
            add_key(body, command, key, free_roots);
        // Zero to two extra keys, named close to the real ones, with small random values.
        for (std::size_t extra = v_.below(3); extra > 0; --extra)
            body[extra_key(command)] = v_.any(2);
        // Whatever text a root is given, the commands write below it: outside the free phase it
        // names a folder of the home.
        if (!free_roots && std::string_view(command.command) == "update_comfyui_path" &&
            body.contains("path") && body["path"].is_string())
            body["path"] = v_.pick(roots_);
        // In about 3 of 100 object payloads, one real key gets a deep value. The text is spliced
        // by hand, since building such a value as JSON would recurse: the body is dumped without
        // the key, its closing brace dropped, a comma added if keys remain, then the key, the deep
        // text and a brace appended. Example: {"a":1} becomes {"a":1,"key":[[...]]}.
        if (!command.keys.empty() && v_.chance(0.03)) {
            // A deep value under a real key: the argument is taken out whole.
            const std::string key = v_.pick(command.keys).name;
            body.erase(key);
            std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
            text.pop_back();
            if (!body.empty())
                text += ',';
            text +=
                json(key).dump() + ":" + FuzzValues::deep_text(deep_levels(), v_.chance(0.5)) + "}";
            return parsed(text);
        }
        // As the page's text, so every payload is one the parser can deliver.
        return parsed(body.dump());
    }

  private:
    // One deep case in four uses 200,000 levels and the rest use 10,000.
    std::size_t deep_levels() { return v_.chance(0.25) ? kDeeperLevels : kDeepLevels; }

    // 0 to 63 random bytes, base64-encoded because that is the text the bytes decoder takes; the
    // text from g_base64_encode is freed with g_free once it is decoded.
    Payload bytes_payload() {
        std::string raw(v_.below(64), '\0');
        for (auto& c : raw)
            c = static_cast<char>(v_.below(256));
        gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(raw.data()), raw.size());
        auto payload = shell::decode_payload("bytes", text);
        g_free(text);
        return std::move(*payload);
    }

    // The default case is an array holding an object with real key names, so a decoder that looked
    // inside arrays would find them.
    json not_an_object() {
        switch (v_.below(6)) {
        case 0:
            return nullptr;
        case 1:
            return 42;
        case 2:
            return "payload";
        case 3:
            return json::array();
        case 4:
            return true;
        default:
            return json::array({json::object({{"prompt", 1}, {"path", "x"}, {"name", "x"}})});
        }
    }

    // Includes the empty key, JavaScript prototype names, spelling and case variants, and a
    // four-byte key with a NUL inside; for each real key, also its name with a capital first
    // letter and with a trailing space.
    std::string extra_key(const CommandKeys& command) {
        std::vector<std::string> keys = {
            "",         "__proto__", "constructor", "subfolder", "subFolder",
            "PromptId", "prompt_id", "file_name",   "ARGS",      std::string("k\0ey", 4)};
        for (const auto& key : command.keys) {
            std::string upper = key.name;
            upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
            keys.push_back(upper);
            keys.push_back(std::string(key.name) + " ");
        }
        return v_.pick(keys);
    }

    // Out of 100, rolls 0–5 leave the key out, 6–15 give any value, 16–19 an odd number, and 20–99
    // a value of the key's own type.
    void add_key(json& body, const CommandKeys& command, const ArgKey& key, bool free_roots) {
        const auto roll = v_.below(100);
        if (roll < 6)
            return; // absent
        if (roll < 16) {
            body[key.name] = v_.any(3);
            return;
        }
        if (roll < 20) {
            body[key.name] = v_.odd_number();
            return;
        }
        body[key.name] = good_value(command, key, free_roots);
    }

    // A value of the type the key takes; texts chosen from the hostile ones.
    json good_value(const CommandKeys& command, const ArgKey& key, bool free_roots) {
        // The root text decides which folders later commands touch: any text in the free phase,
        // otherwise one of the roots given to the maker.
        if (std::string_view(command.command) == "update_comfyui_path")
            return free_roots ? v_.text() : v_.pick(roots_);
        switch (key.kind) {
        case ArgKind::text:
            return place_text(key);
        case ArgKind::optional_text:
            return v_.chance(0.25) ? json(nullptr) : json(place_text(key));
        case ArgKind::i32:
            return v_.i32();
        case ArgKind::any:
            return v_.any(4);
        case ArgKind::history_item:
            return history_item();
        }
        return nullptr;
    }

    // Keys that do not write where told get a hostile text for their name. The save path is, three
    // times in ten, a marked name under home/work, and otherwise text_for with its second argument
    // false.
    std::string place_text(const ArgKey& key) {
        if (!key.writes_where_told)
            return v_.text_for(key.name);
        // A save dialog's choice: hostile, but never a real place outside the home.
        if (v_.chance(0.3))
            return (fs::path(v_.places().home) / "work" / ("saved-" + v_.places().marker)).string();
        return v_.text_for(key.name, false);
    }

    // A quarter of items are arrays in field order with 11, 10, 12 or 0 values, 11 being three
    // times as likely; with 12, index 11 wraps to field 0. Objects leave out each field with
    // chance 0.04. Numeric fields get a random unsigned 32-bit value, or an odd number 8% of the
    // time, and any field is an arbitrary value 4% of the time.
    json history_item() {
        static const std::vector<std::string> fields = {
            "id",     "prompt",    "negative_prompt", "timestamp",  "image_url", "width",
            "height", "audio_url", "video_url",       "threed_url", "item_type"};
        const bool numeric[] = {false, false, false, true,  false, true,
                                true,  false, false, false, false};
        auto field_value = [&](std::size_t i) -> json {
            if (v_.chance(0.04))
                return v_.any(2);
            if (!numeric[i])
                return v_.text();
            if (v_.chance(0.08))
                return v_.odd_number();
            return std::uniform_int_distribution<std::uint32_t>()(v_.rng());
        };
        if (v_.chance(0.25)) {
            auto array = json::array();
            const std::size_t count = v_.pick(std::vector<std::size_t>{11, 11, 11, 10, 12, 0});
            for (std::size_t i = 0; i < count; ++i)
                array.push_back(field_value(i % 11));
            return array;
        }
        auto object = json::object();
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!v_.chance(0.04))
                object[fields[i]] = field_value(i);
        // One time in five, one more field with a random name.
        if (v_.chance(0.2))
            object[v_.text()] = v_.any(1);
        return object;
    }

    FuzzValues& v_;
    std::vector<std::string> roots_;
};

// Per-command counts for the printed table; argument_errors counts exact verdicts, and prefix
// verdicts whose reply matched.
struct Figures {
    std::size_t cases = 0;
    std::size_t argument_errors = 0;
    std::size_t body_ok = 0;
    std::size_t body_errors = 0;
    std::map<std::string, std::size_t> answers; // reply texts, for OMBREVIA_FUZZ_VERBOSE
};

class CommandFuzz : public EngineTest {
  protected:
    // The fixture members depend on each other in this order: the home, the refusing port, its
    // URL, the environment that needs both, then values seeded from OMBREVIA_FUZZ_SEED (16 by
    // default) with the places it may name. Reordering them would use members before they are
    // built.
    FuzzHome home;
    ClosedPort closed;
    std::string closed_url = "http://127.0.0.1:" + std::to_string(closed.port());
    FuzzEnvironment environment{home, closed_url};
    // Holds the process id, so the names one run generates can be searched for afterwards.
    std::string marker = "ombfuzz" + std::to_string(::getpid());
    FuzzValues values{
        env_number("OMBREVIA_FUZZ_SEED", 16),
        {home.home.string(), home.engine_a.string(), home.outside.string(), closed_url, marker}};
    // A shared_ptr, because responders keep the board alive through shared_from_this.
    std::shared_ptr<Board> board = std::make_shared<Board>();
    std::vector<std::string> failures;
    std::map<std::string, Figures> figures;

    RecordingApp fuzz_app{home.data};

    void fail(const CallRecord& record, const std::string& why) {
        failures.push_back(std::string(record.command->command) + " " + record.shown + ": " + why);
    }

    // Dispatches one case; an inline call must have answered when the dispatch returns.
    void call(const CommandKeys& command, Payload payload) {
        // The record is added and counted before dispatch, so an answer given during the dispatch
        // finds it. The verdict and the string arguments are read from the payload before it is
        // moved into the invocation.
        CallRecord& record = board->add();
        record.command = &command;
        record.shown = shown_payload(payload);
        record.verdict = expected_argument_verdict(command, payload);
        if (const auto* body = std::get_if<json>(&payload); body && body->is_object())
            for (const auto& key : command.keys)
                if (auto it = body->find(key.name); it != body->end() && it->is_string())
                    record.texts[key.name] = it->get<std::string>();
        // An inline command must have replied exactly once by the time dispatch_invoke returns; a
        // task may answer later, so its reply count is checked in judge.
        const auto cmd = find_command(command.command);
        record.task = cmd && !runs_inline(*cmd);
        Invocation invocation{command.command, std::move(payload), board->responder(record)};
        // A call that was not handled never answers, so it stays outstanding and makes the final
        // wait fail after kReplyLimit.
        if (!dispatch_invoke(fuzz_app, state, invocation)) {
            fail(record, "not handled");
            return;
        }
        if (!record.task && record.replies.load() != 1)
            fail(record, "an inline call returned with " + std::to_string(record.replies.load()) +
                             " replies");
    }

    void run_cases(const std::vector<const CommandKeys*>& order, PayloadMaker& maker,
                   bool free_roots) {
        // After each call, waits until at most kMaxTasksInFlight calls are unanswered; a timeout
        // ends the phase with a single failure.
        for (const CommandKeys* command : order) {
            call(*command, maker.make(*command, free_roots));
            if (!board->wait_until_at_most(kMaxTasksInFlight)) {
                failures.push_back("calls stopped answering");
                return;
            }
        }
    }

    // The reply against the arguments' verdict and what each body may answer.
    void judge(CallRecord& record) {
        // Checks in order: exactly one reply; no "Internal error" or "not available yet" failure;
        // an exact verdict must match; a prefix verdict accepts a failure that starts with it;
        // otherwise the body's answer is counted and checked. text is the string itself, or the
        // dump of any other value.
        auto& f = figures[record.command->command];
        ++f.cases;
        if (record.replies.load() != 1) {
            fail(record, std::to_string(record.replies.load()) + " replies");
            return;
        }
        const Reply& reply = record.reply;
        const std::string text =
            reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
        if (!reply.ok &&
            (text.starts_with("Internal error") || text.ends_with("is not available yet")))
            fail(record, text.substr(0, 300));
        // Example: send_prompt without a prompt key expects "command send_prompt missing required
        // key prompt"; a success or any other text fails the case.
        if (record.verdict.exact) {
            ++f.argument_errors;
            ++f.answers["argument error " + record.verdict.exact->substr(0, 100)];
            if (reply.ok || text != *record.verdict.exact)
                fail(record, "expected \"" + *record.verdict.exact + "\", got " +
                                 reply.value.dump(-1, ' ', false, json::error_handler_t::replace)
                                     .substr(0, 300));
            return;
        }
        // For a history item the item's own rules may still refuse; a failure with the
        // invalid-args prefix is counted as an argument error, and any other answer goes on to the
        // body checks.
        if (record.verdict.prefix && !reply.ok && text.starts_with(*record.verdict.prefix)) {
            ++f.argument_errors;
            return;
        }
        (reply.ok ? f.body_ok : f.body_errors)++;
        ++f.answers[(reply.ok ? "ok " : "error ") + text.substr(0, 100)];
        if (!reply.ok && !reply.value.is_string())
            fail(record, "an error that is not a text");
        // The model accepted every argument here, so an answer shaped like an argument error means
        // decoding and the model disagree.
        if (!reply.ok && (text.starts_with("invalid args `") || text.starts_with("command ")))
            fail(record, "an argument error for accepted arguments: " + text.substr(0, 300));
        check_body_answer(record);
    }

    void check_body_answer(CallRecord& record) {
        const std::string name = record.command->command;
        const Reply& reply = record.reply;
        // These checks answer false instead of failing, so any error, or a reply that is not a
        // boolean, fails the case.
        static const std::set<std::string> boolean_never_fails = {
            "check_managed_comfyui",   "check_extension_installed", "check_music_model_ready",
            "check_voice_model_ready", "check_video_model_ready",   "check_three_d_model_ready"};
        if (boolean_never_fails.contains(name) && !(reply.ok && reply.value.is_boolean()))
            fail(record, "a check must answer a boolean");
        if ((name == "get_engine_status" || name == "update_comfyui_path") && !reply.ok)
            fail(record, "must not fail");
        if (name == "get_available_models" && !(reply.ok && reply.value.is_array()))
            fail(record, "must answer a list");
        // A name that is not one plain name never leads to a written or installed file.
        if (reply.ok && (name == "save_input_image" || name == "copy_input_image" ||
                         name == "install_custom_node" || name == "download_model")) {
            // A success with a name that is empty, "." or "..", or that holds '/', '\\', ':' or a
            // NUL byte, fails. The set is built with length 4 so that the NUL belongs to it.
            for (const char* key : {"filename", "fileName", "folderName"}) {
                const auto it = record.texts.find(key);
                if (it == record.texts.end())
                    continue;
                const std::string& value = it->second;
                if (value.empty() || value == "." || value == ".." ||
                    value.find_first_of(std::string("/\\:\0", 4)) != std::string::npos)
                    fail(record, "accepted the name " + value);
            }
        }
        // operator[] inserts an empty text when path was absent or not a string, and an empty text
        // holds no NUL, so such a case passes.
        if (reply.ok && name == "write_base64_to_file" &&
            record.texts["path"].find('\0') != std::string::npos)
            fail(record, "wrote to a path that holds a NUL byte");
    }

    // Without a root, then with any root text (update alone), then with the given roots, all
    // commands mixed; the whole run is judged and the home checked afterwards.
    void run_fuzz(std::size_t cases, std::vector<std::string> roots, bool root_phases) {
        // Preconditions: the refusing port was bound, nothing answers on the engine port, and the
        // table names every command the dispatcher has.
        ASSERT_NE(closed.port(), 0);
        ASSERT_FALSE(port_answers(kEnginePort)) << "port 8188 is taken by another program";
        const auto& commands = fuzz_commands();
        ASSERT_EQ(commands.size(), static_cast<std::size_t>(kCommandCount));
        for (const auto& c : commands)
            ASSERT_TRUE(find_command(c.command)) << c.command;

        // Baselines taken before any call: the outside tree, /etc/passwd's size and time, and the
        // thread count.
        const auto outside_before = snapshot(home.outside);
        const auto passwd_before = stat_line("/etc/passwd");
        const auto fuzz_baseline_threads = thread_count();
        PayloadMaker maker(values, roots);
        const CommandKeys* update = nullptr;
        for (const auto& c : commands)
            if (std::string_view(c.command) == "update_comfyui_path")
                update = &c;

        // No root known: the start runs the managed setup, which fails at the refusing port.
        const std::size_t without_root = root_phases ? std::max<std::size_t>(1, cases / 10) : 0;
        // With root_phases, each command except update runs a tenth of the cases, at least one:
        // 200 cases give 20 calls each before any root is set; without root_phases there are none.
        std::vector<const CommandKeys*> order;
        for (const auto& c : commands)
            if (&c != update)
                order.insert(order.end(), without_root, &c);
        // The fixed seed makes the shuffle, and so the order of calls, repeat from run to run.
        std::shuffle(order.begin(), order.end(), values.rng());
        run_cases(order, maker, false);
        // Every call of this phase must answer before the root changes, so no task is still
        // running against the state without a root.
        ASSERT_TRUE(board->wait_until_at_most(0)) << "calls without a root did not all answer";

        // Any text at all is stored as the root; nothing else runs meanwhile.
        const std::size_t any_root = root_phases ? cases / 2 : 0;
        // Half the cases call update alone, each with any text as root, with no wait between them;
        // then the first given root is set directly, so the mixed phase starts from a known root.
        for (std::size_t i = 0; i < any_root; ++i)
            call(*update, maker.make(*update, true));
        update_comfyui_path(state, roots.front());

        // The rest, all commands mixed, tasks running beside inline calls; the root moves only
        // between folders of the home.
        order.clear();
        // Each command gets the cases it has not yet run, so over the whole run every command
        // makes cases calls. With 200 cases: 180 more for each command, 100 more for update.
        // Without root_phases, all cases run here.
        for (const auto& c : commands)
            order.insert(order.end(), &c == update ? cases - any_root : cases - without_root, &c);
        std::shuffle(order.begin(), order.end(), values.rng());
        run_cases(order, maker, false);
        ASSERT_TRUE(board->wait_until_at_most(0)) << "not every call answered";
        // Late second replies and leftover threads (health checks, relays) show up once the tasks
        // have ended.
        EXPECT_TRUE(wait_for([&] { return thread_count() <= fuzz_baseline_threads; },
                             std::chrono::seconds(60)))
            << "threads left running: " << thread_count() << " > " << fuzz_baseline_threads;

        // Judged only after every reply and thread exit, so a late second reply counts against its
        // record.
        for (auto& record : board->records())
            judge(record);

        // Each check below compares with a baseline or with the content written when the home was
        // built.
        EXPECT_EQ(snapshot(home.outside), outside_before) << "the sentinel folder changed";
        EXPECT_EQ(stat_line("/etc/passwd"), passwd_before);
        EXPECT_EQ(read_file(home.root_file), "a file, not a root")
            << "a root text with a NUL byte made a command work on the root's prefix";
        EXPECT_TRUE(fs::is_directory(home.empty_root) && fs::is_empty(home.empty_root))
            << "a root text with a NUL byte made a command work on the root's prefix";
        for (const auto& root : {home.engine_a, home.engine_b}) {
            EXPECT_EQ(read_file(root / "keep.txt"), "root");
            EXPECT_EQ(read_file(root / "ComfyUI" / "keep.txt"), "engine");
            EXPECT_EQ(read_file(root / "ComfyUI" / "models" / "keep.txt"), "models");
            // New entries are allowed only under the names the engine layout uses; anything else
            // written into a root or its ComfyUI folder fails.
            for (const auto& name : names_in(root))
                EXPECT_TRUE(FuzzHome::allowed_in_root().contains(name)) << root << ": " << name;
            for (const auto& name : names_in(root / "ComfyUI"))
                EXPECT_TRUE(FuzzHome::allowed_in_engine().contains(name)) << root << ": " << name;
        }
        // The temporary folder must hold only home, so nothing was written beside it, for example
        // by a root text with .. steps.
        EXPECT_EQ(names_in(home.folder.path()), std::set<std::string>{"home"})
            << "something was made beside the home";
        // Generated names carry the marker: none may appear in the real shared places.
        for (const fs::path& place : {fs::path("/"), fs::path("/tmp"), fs::path("/root"),
                                      fs::path("/nonexistent-" + marker), home.folder.path()})
            for (const auto& name : names_in(place))
                EXPECT_EQ(name.find(marker), std::string::npos) << place / name;

        // The per-command table is always printed; the breakdown by answer text only when
        // OMBREVIA_FUZZ_VERBOSE is a nonzero number.
        std::size_t total = 0;
        std::ostringstream table;
        for (const auto& [name, f] : figures) {
            total += f.cases;
            table << "  " << name << ": " << f.cases << " cases, " << f.argument_errors
                  << " argument errors, " << f.body_ok << " answered, " << f.body_errors
                  << " failed in the body\n";
            if (env_number("OMBREVIA_FUZZ_VERBOSE", 0))
                for (const auto& [answer, count] : f.answers)
                    table << "    " << count << "x " << answer << "\n";
        }
        std::cout << "[fuzz] " << total << " cases over " << figures.size() << " commands, "
                  << failures.size() << " failures\n"
                  << table.str();
        // Every command in the table must have been judged at least once.
        EXPECT_EQ(figures.size(), static_cast<std::size_t>(kCommandCount));
        // At most 40 failures are listed one by one; the check after them still gives the full
        // count.
        for (std::size_t i = 0; i < failures.size() && i < 40; ++i)
            ADD_FAILURE() << failures[i];
        EXPECT_TRUE(failures.empty()) << failures.size() << " failures";
    }
};

// The roots are the two engine folders, an empty text, a relative path resolved from the working
// folder, and a text whose part before the NUL names engine_a but whose full text climbs to
// outside.
TEST_F(CommandFuzz, EveryCommandAnswersOnceAndTouchesNothingOutsideItsHome) {
    const std::string nul(1, '\0');
    run_fuzz(env_number("OMBREVIA_FUZZ_CASES", 200),
             {home.engine_a.string(), home.engine_b.string(), "", "engines/rel",
              home.engine_a.string() + nul + "/../../../outside"},
             true);
}

// The system sees a root text only up to a NUL byte: "file\0" would make the commands work on
// the file itself. Such a root names no folder.
TEST_F(CommandFuzz, RootTextsWithANulByteNameNoFolder) {
    const std::string nul(1, '\0');
    // A fifth of the cases, without the root phases: the roots are the file and the empty folder,
    // each followed by a NUL, the second also by "/x".
    run_fuzz(env_number("OMBREVIA_FUZZ_CASES", 200) / 5,
             {home.root_file.string() + nul, home.empty_root.string() + nul + "/x"}, false);
}

} // namespace
} // namespace ombrevia::test

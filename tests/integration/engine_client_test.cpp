#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <netinet/in.h>
#include <spawn.h>
#include <thread>

#include "engine/client/answer_limits.hpp"
#include "engine/client/engine_http.hpp"
#include "engine/client/engine_requests.hpp"
#include "engine/client/ws_relay.hpp"
#include "engine/state/engine_endpoint.hpp"
#include "engine_test_support.hpp"
#include "support/processes.hpp"
#include "support/recording_app.hpp"
#include "support/temp_folder.hpp"
#include "text/data_url.hpp"

using namespace ombrevia;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

namespace fs = std::filesystem;

// Root of the tests folder; the build must define OMB_SOURCE_DIR.
const fs::path kTests = fs::path(OMB_SOURCE_DIR) / "tests";

// A child process on the engine port, ended when the test ends.
class PortChild {
  public:
    // address: where the child listens, in host order.
    explicit PortChild(const std::vector<std::string>& argv,
                       std::uint32_t address = INADDR_LOOPBACK)
        : address_(address) {
        // Another run may still be letting go of the port.
        if (!test::wait_for_port(kEnginePort, false, 30s, address_))
            return;
        // Spawned only once the port is free. A child that does not open the port within 30 s is
        // stopped, which leaves running() false.
        pid_ = spawn_quietly(argv);
        if (pid_ > 0 && !test::wait_for_port(kEnginePort, true, 30s, address_))
            stop();
    }
    // Ending the child here stops it with the fixture, even after a failed ASSERT.
    ~PortChild() { stop(); }
    bool running() const { return pid_ > 0; }

  private:
    // The engine's log would bury the test's own output.
    static pid_t spawn_quietly(const std::vector<std::string>& argv) {
        // posix_spawnp takes char* const[]; the strings live in argv, which outlives the call, and
        // the list must end with a null pointer.
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptors 1 and 2 in the child are opened on /dev/null, so its output and errors are
        // dropped.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        // The p form searches PATH, so python3 needs no full path, and the child inherits this
        // process's environment. On failure pid stays at -1.
        if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // Asks the child to end, forces it after five seconds, and then waits for the port to close,
    // so the next PortChild's wait for a free port can succeed. Once pid_ is -1, a second call
    // does nothing.
    void stop() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        if (!test::child_ended(pid_, 5s)) {
            ::kill(pid_, SIGKILL);
            test::child_ended(pid_, 5s);
        }
        pid_ = -1;
        test::wait_for_port(kEnginePort, false, 10s, address_);
    }
    // Kept so that stop watches the same address the constructor waited on.
    std::uint32_t address_;
    pid_t pid_ = -1;
};

// --- against the test engine -------------------------------------------------------------

class EngineClient : public ::testing::Test {
  protected:
    // Builds a fresh engine root in the temporary folder, then runs its Python on main.py at the
    // engine port. A nonzero exit of the script, or a child that never listens, fails the test
    // here.
    void SetUp() override {
        const std::string command = "python3 '" + (kTests / "engine" / "make_root.py").string() +
                                    "' '" + temp.path().string() + "' > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        // Emplaced here because the child can only start once the root exists.
        engine.emplace(std::vector<std::string>{(temp / "python_embeded" / "python.exe").string(),
                                                (temp / "ComfyUI" / "main.py").string(), "--port",
                                                std::to_string(kEnginePort)});
        ASSERT_TRUE(engine->running()) << "the test engine did not open port 8188";
    }

    fs::path output() const { return temp / "ComfyUI" / "output"; }

    // Members are destroyed in reverse order (app, then the engine process, then the folder), so
    // the engine stops before its files are removed.
    test::TempFolder temp;
    std::optional<PortChild> engine;
    test::RecordingApp app;
};

// Two-node graph: an 8 by 8 empty image, saved under the prefix. The prefix goes into the JSON
// text unescaped, so it must not contain a quote or a backslash.
json image_graph(const std::string& prefix) {
    return json::parse(R"({
        "1": {"class_type": "EmptyImage", "inputs": {"width": 8, "height": 8, "batch_size": 1,
              "color": 255}, "_meta": {"title": "Empty"}},
        "2": {"class_type": "SaveImage", "inputs": {"images": ["1", 0], "filename_prefix": ")" +
                       prefix + R"("}, "_meta": {"title": "Save"}}})");
}

TEST_F(EngineClient, APromptRunsAndItsOutputComesBackAsADataUrl) {
    auto sent = send_prompt(app, image_graph("omb_client"));
    ASSERT_TRUE(sent.ok()) << sent.error();
    const auto answer = json::parse(sent->text);
    ASSERT_TRUE(answer.contains("prompt_id"));
    const std::string id = answer["prompt_id"];

    nlohmann::ordered_json history;
    // Polls up to 200 times, 50 ms apart (about ten seconds), until the history holds the run's
    // id.
    for (int i = 0; i < 200 && !history.contains(id); ++i) {
        auto read = get_comfyui_history(id);
        ASSERT_TRUE(read.ok()) << read.error();
        history = nlohmann::ordered_json::parse(read->text);
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(history.contains(id)) << history.dump();
    // Node 2 is the SaveImage node; its first image names the file written under the output
    // folder.
    const auto ref = history[id]["outputs"]["2"]["images"][0];
    const std::string filename = ref["filename"], subfolder = ref["subfolder"], type = ref["type"];
    auto url = get_comfyui_image(filename, subfolder, type);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_TRUE(url->starts_with("data:image/png;base64,"));
    // The data URL decodes to exactly the bytes on disk.
    EXPECT_EQ(*decode_data_url(*url), test::read_file(output() / subfolder / filename));

    // An unknown id is not an error: the engine's empty object is passed on as text.
    auto unknown = get_comfyui_history("no-such-prompt");
    ASSERT_TRUE(unknown.ok());
    EXPECT_EQ(unknown->text, "{}");
}

TEST_F(EngineClient, ARefusedPromptCarriesStatusAndBodyUnchanged) {
    const json graph = json::parse(R"({"1": {"class_type": "NoSuchNode", "inputs": {},
                                             "_meta": {"title": "Missing"}}})");
    auto answer = send_prompt(app, graph);
    ASSERT_FALSE(answer.ok());

    HttpRequest request; // the same request, to see the body as the engine sent it
    request.method = "POST";
    request.url = engine_url("/prompt");
    // The same body send_prompt sends, with the relay's client id.
    request.json_body = json{{"prompt", graph}, {"client_id", kWsClientId}}.dump();
    auto raw = http_request(request);
    ASSERT_TRUE(raw.ok());
    ASSERT_EQ(raw->status, 400);
    // The error is the status with its reason phrase, followed by the body exactly as received.
    EXPECT_EQ(answer.error(), "ComfyUI Error (400 Bad Request): " + raw->body);
    // The pinned engine's words for a node type it lacks.
    EXPECT_NE(answer.error().find(R"("type": "invalid_prompt")"), std::string::npos);
    EXPECT_NE(answer.error().find("Cannot execute because node NoSuchNode does not exist."),
              std::string::npos);
}

TEST_F(EngineClient, NodeTypesAreLookedUpExactly) {
    // Only the exact, case-sensitive name counts. A node the test engine lacks gives false, not an
    // error.
    EXPECT_TRUE(*check_node_registered("KSampler"));
    EXPECT_FALSE(*check_node_registered("ksampler"));
    EXPECT_FALSE(*check_node_registered("AudioLDM2Node"));
    EXPECT_TRUE(interrupt_comfyui().ok());
    EXPECT_TRUE(refresh_comfyui().ok()); // no such route: the 405 is not looked at
}

TEST_F(EngineClient, FileNamesTravelAsOneValueAndChooseTheLabel) {
    struct Case {
        std::string subfolder;
        std::string filename;
        std::string mime;
    };
    // The label follows the extension regardless of case. A bare name that matches an extension
    // still gets its label, and types outside the known set get application/octet-stream.
    const Case cases[] = {
        {"x&y#z?w/deep er", "a&b#c?d e.PNG", "image/png"},
        {"", "Clip.WEBM", "video/webm"},
        {"", "png", "image/png"},
        {"", "anim.gif", "application/octet-stream"},
        {"", "mesh.gltf", "application/octet-stream"},
        {"", "notes.txt", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        test::write_file(output() / c.subfolder / c.filename, "bytes of " + c.filename);
        auto url = get_comfyui_image(c.filename, c.subfolder, "output");
        ASSERT_TRUE(url.ok()) << url.error();
        // The body bytes come back unchanged, labelled by the file name asked for.
        EXPECT_EQ(*url, encode_data_url(c.mime, "bytes of " + c.filename)) << c.filename;
    }
    // A missing file: the engine's 404 body, labelled by the name asked for.
    EXPECT_EQ(*get_comfyui_image("missing.webp", "", "output"), "data:image/webp;base64,");
}

// --- against a scripted stand-in, for the shapes the test engine does not make -----------

class EngineClientStandIn : public ::testing::Test {
  protected:
    void serve(const json& config) {
        test::write_file(config_file, config.dump());
        if (!server)
            server.emplace(std::vector<std::string>{
                "python3", (kTests / "integration" / "engine_stand_in.py").string(),
                std::to_string(kEnginePort), config_file.string()});
        ASSERT_TRUE(server->running());
    }

    test::TempFolder temp;
    // Initialized after temp, because it is declared after it and is built from it.
    fs::path config_file = temp / "config.json";
    std::optional<PortChild> server;
    test::RecordingApp app;
};

TEST_F(EngineClientStandIn, PromptIdsAndQueryValuesArePercentEncoded) {
    // With echo set, the answer describes the request it received: its method, path and body.
    serve({{"echo", true}});
    auto history = get_comfyui_history("a/b?c#d e&f");
    ASSERT_TRUE(history.ok()) << history.error();
    // Every reserved character in the id is percent-encoded, / included, so the id stays a single
    // path segment.
    EXPECT_EQ(json::parse(history->text)["path"], "/history/a%2Fb%3Fc%23d%20e%26f");

    auto url = get_comfyui_image("a&b#c?d/e f.png", "sub/dir", "out put");
    ASSERT_TRUE(url.ok()) << url.error();
    const auto echoed = json::parse(*decode_data_url(*url));
    EXPECT_EQ(echoed["method"], "GET");
    // Each query value is encoded on its own, with a space as %20 rather than a plus.
    EXPECT_EQ(echoed["path"],
              "/view?filename=a%26b%23c%3Fd%2Fe%20f.png&subfolder=sub%2Fdir&type=out%20put");
    // The label comes from the requested name, even though the body is the echoed JSON.
    EXPECT_TRUE(url->starts_with("data:image/png;base64,"));

    // A non-ASCII letter and quotes check that the body arrives as the same JSON value.
    const json graph = {{"1", {{"class_type", "X"}, {"inputs", {{"text", "ü \"q\""}}}}}};
    auto sent = send_prompt(app, graph);
    ASSERT_TRUE(sent.ok()) << sent.error();
    const auto prompt = json::parse(sent->text);
    EXPECT_EQ(prompt["path"], "/prompt");
    EXPECT_EQ(prompt["method"], "POST");
    // Under the relay's client id, so that the engine sends the run's messages to its socket.
    EXPECT_EQ(prompt["body"], json({{"prompt", graph}, {"client_id", "brindomar"}}));
    EXPECT_EQ(ws_target(), "/ws?clientId=" + std::string(kWsClientId));
}

TEST_F(EngineClientStandIn, RefusalBodiesAreDecodedByTheirCharset) {
    struct Case {
        json config;
        std::string error;
    };
    // Each case sets a status, an optional content type and a body. Bodies given as hex carry
    // bytes that are not UTF-8 and must be read by the declared charset. A null type with an empty
    // body leaves only the prefix, an unknown status gets a placeholder phrase, and a 200 that is
    // not JSON is a decoding error naming the URL.
    const Case cases[] = {
        {{{"status", 400}, {"body", R"({"error": {"type": "missing_node_type"}})"}},
         R"(ComfyUI Error (400 Bad Request): {"error": {"type": "missing_node_type"}})"},
        {{{"status", 400},
          {"content_type", "text/plain; charset=iso-8859-1"},
          {"body_hex", "63616680e9"}},
         "ComfyUI Error (400 Bad Request): caf€é"},
        {{{"status", 500},
          {"content_type", "text/plain; charset=windows-1252"},
          {"body_hex", "fffe4f004b00"}},
         "ComfyUI Error (500 Internal Server Error): OK"},
        {{{"status", 500}, {"content_type", nullptr}, {"body", ""}},
         "ComfyUI Error (500 Internal Server Error): "},
        {{{"status", 599}, {"body", "odd"}}, "ComfyUI Error (599 <unknown status code>): odd"},
        {{{"status", 200}, {"body", "not json"}},
         "error decoding response body for url (http://127.0.0.1:8188/prompt)"},
    };
    for (const auto& c : cases) {
        serve(c.config);
        auto answer = send_prompt(app, json::object());
        ASSERT_FALSE(answer.ok()) << c.config.dump();
        EXPECT_EQ(answer.error(), c.error);
    }
}

TEST_F(EngineClientStandIn, HistoryPassesOnAnyJsonWhateverTheStatus) {
    // For history a 404 with a JSON body is still a success, and the text keeps the engine's key
    // order and spacing.
    serve({{"status", 404}, {"body", R"({"b": 1, "a": [2]})"}});
    auto history = get_comfyui_history("x");
    ASSERT_TRUE(history.ok()) << history.error();
    EXPECT_EQ(history->text, R"({"b": 1, "a": [2]})"); // as the engine wrote it
    // A body that is not JSON fails even with status 200.
    serve({{"status", 200}, {"content_type", "text/html"}, {"body", "<html>"}});
    EXPECT_EQ(get_comfyui_history("x").error(),
              "error decoding response body for url (http://127.0.0.1:8188/history/x)");
}

TEST_F(EngineClientStandIn, NodeCheckWithinTwoSeconds) {
    // No response head within the node check's time limit gives false; a head that arrives on time
    // followed by a slow body is an error instead.
    serve({{"head_delay", 3}});
    EXPECT_FALSE(*check_node_registered("KSampler")); // no head in time: false, not an error

    serve({{"body", R"({"KSampler": {}})"}, {"body_delay", 3}});
    auto slow_body = check_node_registered("KSampler");
    ASSERT_FALSE(slow_body.ok());
    EXPECT_EQ(slow_body.error(),
              "request or response body error for url (http://127.0.0.1:8188/object_info)");

    // A status other than success, or JSON that is not an object, gives false; only JSON that
    // cannot be parsed is an error.
    serve({{"status", 503}, {"body", R"({"KSampler": {}})"}});
    EXPECT_FALSE(*check_node_registered("KSampler"));
    serve({{"body", "[1]"}});
    EXPECT_FALSE(*check_node_registered("KSampler"));
    serve({{"body", "{"}});
    EXPECT_EQ(check_node_registered("KSampler").error(),
              "error decoding response body for url (http://127.0.0.1:8188/object_info)");
    serve({{"body", R"({"KSampler": {}})"}});
    EXPECT_TRUE(*check_node_registered("KSampler"));
}

// A broken or hostile engine's answer must not take the program down. Writing out or copying a
// value recurses once per level: an answer nested 50,000 levels deep ended the program
// (SIGSEGV) when the page was sent it. Every command that reads an engine answer refuses one
// nested deeper than the page's own arguments may be.
TEST_F(EngineClientStandIn, DeeplyNestedAnswersAreRefused) {
    const std::string history_url = "http://127.0.0.1:8188/history/x";
    const auto too_deep = [](const std::string& url) {
        return "error decoding response body for url (" + url +
               "): it nests deeper than 128 levels";
    };
    // Just past the limit, far past it, and a million levels; each of the three commands gives the
    // same refusal for its own URL.
    for (const int levels : {129, 50000, 1000000}) {
        serve({{"nested", levels}});
        EXPECT_EQ(get_comfyui_history("x").error(), too_deep(history_url)) << levels;
        EXPECT_EQ(send_prompt(app, json::object()).error(),
                  too_deep("http://127.0.0.1:8188/prompt"));
        EXPECT_EQ(check_node_registered("KSampler").error(),
                  too_deep("http://127.0.0.1:8188/object_info"));
    }
    // Exactly 128 levels pass and come back as the same text.
    serve({{"nested", 128}});
    auto deepest = get_comfyui_history("x");
    ASSERT_TRUE(deepest.ok()) << deepest.error();
    EXPECT_EQ(deepest->text, std::string(128, '[') + std::string(128, ']'));
}

// A 500 MB answer of small numbers took the program past ten times its size; a 1 GiB image twice
// over, once here and once in the page. Answers are refused past their bound, by the length the
// engine declares or else while they arrive.
TEST_F(EngineClientStandIn, AnswersAboveTheirBoundAreRefused) {
    const auto too_large = [](const std::string& url, const std::string& bound) {
        return "request or response body error for url (" + url +
               "): the engine's answer is larger than " + bound;
    };
    const std::string history_url = "http://127.0.0.1:8188/history/x";
    // A declared length one byte past the JSON bound is refused even though the body is three
    // bytes, so the declared length alone decides.
    serve({{"body", "[0]"}, {"declared_length", kEngineJsonLimit + 1}});
    EXPECT_EQ(get_comfyui_history("x").error(), too_large(history_url, "64 MiB"));
    serve({{"stream", kEngineJsonLimit + 1}}); // no length declared: counted as it arrives
    EXPECT_EQ(get_comfyui_history("x").error(), too_large(history_url, "64 MiB"));
    // The node check reads under the same JSON bound as history.
    EXPECT_EQ(check_node_registered("KSampler").error(),
              too_large("http://127.0.0.1:8188/object_info", "64 MiB"));
    // An image is held to the larger media bound, reported as 512 MiB.
    serve({{"body", "[0]"}, {"declared_length", kEngineMediaLimit + 1}});
    EXPECT_EQ(
        get_comfyui_image("big.png", "", "output").error(),
        too_large("http://127.0.0.1:8188/view?filename=big.png&subfolder=&type=output", "512 MiB"));
    // A media body may be larger than a JSON answer.
    serve({{"body", "[0]"}, {"declared_length", 3}});
    EXPECT_EQ(*get_comfyui_image("ok.png", "", "output"), encode_data_url("image/png", "[0]"));

    // The bound itself, with a small one: exactly the bound passes, a byte more does not.
    for (const bool declared : {true, false}) {
        // Declared: a body of exactly size bytes, made of an opening bracket, size - 2 spaces and
        // a closing bracket, sent with its length. Streamed: size bytes sent with no length.
        for (const std::size_t size : {std::size_t{1000}, std::size_t{1001}}) {
            json config = {{"stream", size}};
            if (declared)
                config = {{"body", "[" + std::string(size - 2, ' ') + "]"}};
            serve(config);
            HttpRequest request;
            request.url = engine_url("/history/x");
            // The bound is set on this request, so a small body is enough to test its edge.
            request.body_limit = 1000;
            auto response = http_request(request);
            // Passing the bound does not fail the request: the status still arrives, body_error
            // holds the refusal, and the body is left empty.
            ASSERT_TRUE(response.ok()) << response.error();
            if (size == 1000) {
                EXPECT_FALSE(response->body_error) << *response->body_error;
                EXPECT_EQ(response->body.size(), 1000u);
            } else {
                EXPECT_EQ(response->body_error, too_large(request.url, "1000 bytes"));
                EXPECT_TRUE(response->body.empty());
            }
        }
    }
}

// The engine is one address: /view that redirected to another host had that host's body shown
// as the engine's image. A redirect within the engine is still followed.
TEST_F(EngineClientStandIn, RedirectsAwayFromTheEngineAreRefused) {
    const fs::path elsewhere_config = temp / "elsewhere.json";
    test::write_file(elsewhere_config, json({{"body", "not the engine"}}).dump());
    PortChild elsewhere({"python3", (kTests / "integration" / "engine_stand_in.py").string(),
                         std::to_string(kEnginePort), elsewhere_config.string(), "127.0.0.2"},
                        0x7f000002);
    ASSERT_TRUE(elsewhere.running()) << "nothing listens on 127.0.0.2";

    const std::string view_url = "http://127.0.0.1:8188/view?filename=a.png&subfolder=&type=output";
    const std::string refused =
        "error following redirect for url (" + view_url + "): it leads away from the engine, to ";
    struct Case {
        std::string location;
        std::string left_for;
    };
    // Any change of host name, port or scheme counts as leaving, even localhost; a scheme-relative
    // location is resolved with http before the comparison.
    const Case cases[] = {
        {"http://127.0.0.2:8188/view?filename=a.png", "http://127.0.0.2:8188/view?filename=a.png"},
        {"http://localhost:8188/x", "http://localhost:8188/x"},
        {"http://127.0.0.1:8189/x", "http://127.0.0.1:8189/x"},
        {"https://127.0.0.1:8188/x", "https://127.0.0.1:8188/x"},
        {"//127.0.0.2:8188/x", "http://127.0.0.2:8188/x"},
    };
    for (const auto& c : cases) {
        serve({{"redirect", c.location}, {"redirect_from", "/view"}, {"body", "engine"}});
        // The refusal ends with the resolved target it would have gone to.
        EXPECT_EQ(get_comfyui_image("a.png", "", "output").error(), refused + c.left_for);
    }
    // A relative redirect stays on the engine and is followed; the body is labelled by the name
    // asked for.
    serve({{"redirect", "/moved"}, {"redirect_from", "/view"}, {"body", "moved here"}});
    EXPECT_EQ(*get_comfyui_image("a.png", "", "output"),
              encode_data_url("image/png", "moved here"));
    // An absolute location on the engine's own scheme, host and port is also followed.
    serve({{"redirect", "http://127.0.0.1:8188/moved"},
           {"redirect_from", "/history"},
           {"body", "{}"}});
    EXPECT_EQ(get_comfyui_history("x")->text, "{}");
}

TEST(EngineClientNoEngine, EveryRequestFailsWithTheSendingError) {
    // Fails at once if another process still holds the port, since this test needs nothing
    // listening.
    ASSERT_TRUE(test::wait_for_port(kEnginePort, false, 30s)) << "port 8188 is taken";
    test::RecordingApp app;
    const std::vector<std::string> errors = {
        send_prompt(app, json::object()).error(), get_comfyui_history("x").error(),
        get_comfyui_image("a.png", "", "output").error(), interrupt_comfyui().error(),
        refresh_comfyui().error()};
    for (const auto& error : errors)
        EXPECT_TRUE(error.starts_with("error sending request for url (http://127.0.0.1:8188/"))
            << error;
    // The node check turns a failure to send into false rather than an error.
    auto check = check_node_registered("KSampler");
    ASSERT_TRUE(check.ok());
    EXPECT_FALSE(*check);
}

// A program that holds the engine port, takes connections and never answers: every request ends
// within its limit, with the sending error (the node check with false), instead of holding the
// page's call for ever.
TEST(EngineClientSilentListener, EveryRequestEndsWithinItsTimeLimit) {
    ASSERT_TRUE(test::wait_for_port(kEnginePort, false, 30s)) << "port 8188 is taken";
    test::RecordingApp app;
    using Clock = std::chrono::steady_clock;
    struct Ended {
        std::string error;
        std::chrono::milliseconds after;
    };
    // target is the path the error names, limit is the least time the request must take, and call
    // returns the error text.
    struct Case {
        std::string target;
        std::chrono::seconds limit;
        std::function<std::string()> call;
    };
    // Time limits per request: 60 s for a prompt, 15 s for history, 2 s for the node check and 30
    // s for the rest.
    const std::vector<Case> cases = {
        {"/prompt", 60s, [&] { return send_prompt(app, json::object()).error(); }},
        {"/history/x", 15s, [] { return get_comfyui_history("x").error(); }},
        {"/view?filename=a.png&subfolder=&type=output", 30s,
         [] { return get_comfyui_image("a.png", "", "output").error(); }},
        {"/interrupt", 30s, [] { return interrupt_comfyui().error(); }},
        {"/refresh_checkpoints", 30s, [] { return refresh_comfyui().error(); }},
        {"/object_info", 2s,
         [] {
             auto check = check_node_registered("KSampler");
             return check.ok() ? (*check ? "true" : "false") : check.error();
         }},
    };
    // Declared before the listener, so that its end (which resets the waiting connections)
    // comes first and no request outlives the test.
    std::vector<std::future<Ended>> ended;
    test::OwnListener silent(kEnginePort); // listens, never accepts
    ASSERT_TRUE(silent.ok());
    // One start time for all requests, taken before any thread starts, so each elapsed time also
    // counts its thread's start.
    const auto begun = Clock::now();
    for (const auto& c : cases)
        ended.push_back(std::async(std::launch::async, [&c, begun] {
            std::string error = c.call();
            return Ended{std::move(error), std::chrono::duration_cast<std::chrono::milliseconds>(
                                               Clock::now() - begun)};
        }));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // Gives each request its limit plus 30 s, passed through test::scaled, before calling it
        // stuck.
        ASSERT_EQ(ended[i].wait_for(test::scaled(c.limit + 30s)), std::future_status::ready)
            << c.target << " still waits";
        const Ended result = ended[i].get();
        // Not before its limit: the request must wait its full time before it fails.
        EXPECT_GE(result.after, c.limit) << c.target;
        if (c.target == "/object_info")
            EXPECT_EQ(result.error, "false");
        else
            EXPECT_EQ(result.error,
                      "error sending request for url (http://127.0.0.1:8188" + c.target + ")");
    }
}

} // namespace

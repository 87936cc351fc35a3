/*
 * Runs the WebSocket relay (run_ws_client on state.ws_relay) against two kinds of peer on the
 * engine port and checks what it records. One peer is a scripted frame server; the other is the
 * test engine, started directly with knobs written by make_engine_root. Each case starts the peer,
 * waits for the port, starts the relay, then waits on the debug-log and comfyui-ws-message events
 * the RecordingApp collects, comparing their text, count and order. start_test_engine, read_until
 * and end start the test engine with piped output, read its stdout for a marker, and kill its
 * process tree. The fixture's TearDown then waits until the relay's threads are gone.
 */
#include <gtest/gtest.h>

#include "engine/client/ws_relay.hpp"
#include "engine/state/engine_endpoint.hpp"
#include "engine_test_support.hpp"
#include "platform/process_tree.hpp"

using namespace ombrevia;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Sends one fixed sequence of frames on each connection, then closes it. The first message
// tells what the handshake asked for.
constexpr const char* kFrameServer = R"PY(
import base64, hashlib, json, socket, struct
def frame(opcode, payload):
    n = len(payload)
    head = bytes([0x80 | opcode])
    if n < 126: head += bytes([n])
    elif n < 65536: head += bytes([126]) + struct.pack('!H', n)
    else: head += bytes([127]) + struct.pack('!Q', n)
    return head + payload
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', 8188)); s.listen(4)
while True:
    c, _ = s.accept()
    head = b''
    while b'\r\n\r\n' not in head:
        data = c.recv(4096)
        if not data:
            break
        head += data
    if b'\r\n\r\n' not in head:  # a port probe, not a WebSocket client
        c.close()
        continue
    lines = head.decode().split('\r\n')
    headers = {}
    for line in lines[1:]:
        if ':' in line:
            k, v = line.split(':', 1); headers[k.strip().lower()] = v.strip()
    accept = base64.b64encode(hashlib.sha1((headers['sec-websocket-key'] +
        '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').encode()).digest()).decode()
    c.sendall(('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n'
               'Connection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n\r\n' % accept).encode())
    request = {'type': 'request', 'data': {'line': lines[0], 'headers': sorted(headers),
                                           'host': headers.get('host')}}
    c.sendall(frame(1, json.dumps(request).encode()))
    c.sendall(frame(1, b'not json'))
    c.sendall(frame(2, b'{"type":"executing","data":{"node":null,"prompt_id":"p"}}'))
    c.sendall(frame(2, b'\x00\x00\x00\x01\x00\x00\x00\x02\x89PNG\r\n\x1a\n' + bytes(range(256)) * 40))
    c.sendall(frame(9, b'ping'))
    c.sendall(frame(1, b'42'))
    c.sendall(frame(1, b'{"type":"status","data":{"status":{"exec_info":{"queue_remaining":0}}}}'))
    c.sendall(frame(8, struct.pack('!H', 1000)))
    try:
        c.recv(4096)
    except OSError:
        pass
    c.close()
)PY";

// Its stdout, when given, is left open for the test to read.
platform::ChildProcess start_test_engine(const fs::path& root, platform::UniqueFd* out = nullptr) {
    // The engine runs as the root's python_embeded/python.exe with "-s main.py" in the ComfyUI
    // folder, in a process group of its own and with its output piped.
    platform::SpawnRequest request;
    request.program = (root / "python_embeded" / "python.exe").string();
    request.args = {"-s", "main.py"};
    request.working_dir = root / "ComfyUI";
    request.pipe_output = true;
    request.own_process_group = true;
    auto child = platform::spawn_process(request);
    // A failed spawn throws with the spawn error; no caller catches it, so the case ends there.
    if (!child)
        throw std::runtime_error(child.error());
    // The engine's log is not wanted here: closed, its lines go nowhere.
    auto stdout_pipe = child->take_stdout();
    if (out)
        *out = std::move(stdout_pipe);
    // The stderr pipe is taken and dropped at once. The stdout pipe is kept only when out was
    // given.
    child->take_stderr();
    return std::move(*child);
}

// Keeps everything read so far in seen and searches all of it after each read, so a marker split
// across two reads is still found. It returns false at end of file or on a read error (n <= 0),
// and blocks for as long as the engine writes nothing.
bool read_until(const platform::UniqueFd& out, const std::string& text) {
    std::string seen;
    char buffer[4096];
    while (seen.find(text) == std::string::npos) {
        const ssize_t n = ::read(out.get(), buffer, sizeof buffer);
        if (n <= 0)
            return false;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// Kills the tree, then waits so the child is reaped before the caller goes on, for example before
// the restart in ReconnectsByItselfWhenTheEngineComesBack.
void end(platform::ChildProcess& child) {
    platform::kill_process_tree(child.pid());
    child.wait();
}

using WsRelay = test::EngineTest;

// Each connection gets eight frames, and only four of them become messages: the request, the JSON
// binary frame, 42 and status. The not-json text, the other binary frame, the ping and the close
// frame produce none. Worked count: Connecting and Connected, then 4 × (line + message), then
// connection lost, for 2 + 8 + 1 = 11 entries.
TEST_F(WsRelay, MessagesInArrivalOrderEachAfterItsDiagnosticLine) {
    pid_t server = test::spawn_process({"python3", "-c", kFrameServer});
    // The frame server closes any connection that ends before a full request header, as a port
    // check does, and keeps accepting.
    ASSERT_TRUE(test::wait_for_port(kEnginePort, true, 10s));
    ASSERT_TRUE(run_ws_client(app, state.ws_relay));
    // The close frame ends the only connection. The server is killed after that one "connection
    // lost" line, so a later reconnect finds nothing to replay the frames.
    ASSERT_TRUE(test::wait_for(
        [&] { return test::count_lines_with(app, "debug-log", "connection lost") == 1; }));
    ::kill(server, SIGKILL);
    EXPECT_TRUE(test::child_ended(server, 5s));

    std::vector<std::string> seen;
    nlohmann::ordered_json request;
    // Lines and messages are merged into one sequence, with each message written as "message "
    // plus its dump, so their order is checked as well. Any other event name fails the case.
    for (const auto& e : app.events()) {
        if (e.name == "debug-log") {
            seen.push_back(e.payload.get<std::string>());
        } else {
            ASSERT_EQ(e.name, "comfyui-ws-message");
            seen.push_back("message " + e.payload.dump());
            if (e.payload.is_object() && e.payload["type"] == "request")
                request = e.payload;
        }
    }
    ASSERT_EQ(seen.size(), 11u) << json(seen).dump(1);
    EXPECT_EQ(seen[0], "[Ombrevia Native] Connecting to ComfyUI WebSocket at "
                       "ws://127.0.0.1:8188/ws?clientId=brindomar");
    EXPECT_EQ(seen[1], "[Ombrevia Native] Connected to ComfyUI WebSocket");
    EXPECT_EQ(seen[2], "[Ombrevia Native] WS message: request");
    EXPECT_EQ(seen[3], "message " + request.dump());
    EXPECT_EQ(seen[4], "[Ombrevia Native] WS message: executing");
    EXPECT_EQ(seen[5], R"(message {"type":"executing","data":{"node":null,"prompt_id":"p"}})");
    // 42 parses as JSON but has no type, so its line says unknown while the message is still
    // relayed.
    EXPECT_EQ(seen[6], "[Ombrevia Native] WS message: unknown");
    EXPECT_EQ(seen[7], "message 42");
    const std::string status =
        R"({"type":"status","data":{"status":{"exec_info":{"queue_remaining":0}}}})";
    EXPECT_EQ(seen[8], "[Ombrevia Native] WS message: status=" + status);
    EXPECT_EQ(seen[9], "message " + status);
    // Only the prefix is fixed; the reason after it comes from the connection error.
    EXPECT_EQ(seen[10].rfind("[Ombrevia Native] WebSocket connection lost: ", 0), 0u) << seen[10];
    EXPECT_NE(seen[10].find("Reconnecting in 5 seconds"), std::string::npos);

    // The standard handshake and nothing more.
    EXPECT_EQ(request["data"]["line"], "GET /ws?clientId=brindomar HTTP/1.1");
    EXPECT_EQ(request["data"]["host"], "127.0.0.1:8188");
    EXPECT_EQ(request["data"]["headers"], json({"connection", "host", "sec-websocket-key",
                                                "sec-websocket-version", "upgrade"}));
}

// With no listener, one cycle records exactly two lines. The 500 ms wait shows nothing else comes
// before the 5 s retry.
TEST_F(WsRelay, WithNoEngineEachCycleIsOneAttemptAndOneFailure) {
    ASSERT_TRUE(run_ws_client(app, state.ws_relay));
    ASSERT_TRUE(test::wait_for([&] { return app.events().size() >= 2; }));
    std::this_thread::sleep_for(500ms);
    const auto lines = test::payloads(app, "debug-log");
    ASSERT_EQ(app.events().size(), 2u);
    EXPECT_EQ(lines[0], "[Ombrevia Native] Connecting to ComfyUI WebSocket at "
                        "ws://127.0.0.1:8188/ws?clientId=brindomar");
    EXPECT_EQ(lines[1], "[Ombrevia Native] WebSocket connection failed: Connection refused. "
                        "Retrying in 5 seconds...");
}

// WS_FLOOD 300 gives 301 messages: the engine's status greeting, then progress messages whose
// values run 1 to 300 in order.
TEST_F(WsRelay, TheTestEnginesFloodArrivesComplete) {
    test::TempDir dir;
    const auto root = test::make_engine_root(dir.path, {{"WS_FLOOD", 300}});
    auto engine = start_test_engine(root);
    ASSERT_TRUE(test::wait_for_port(kEnginePort, true, 20s));
    ASSERT_TRUE(run_ws_client(app, state.ws_relay));
    ASSERT_TRUE(
        test::wait_for([&] { return test::payloads(app, "comfyui-ws-message").size() == 301; }));
    const auto messages = test::payloads(app, "comfyui-ws-message");
    EXPECT_EQ(messages[0]["type"], "status");
    for (int i = 1; i <= 300; ++i) {
        EXPECT_EQ(messages[i]["type"], "progress");
        EXPECT_EQ(messages[i]["data"]["value"], i);
    }
    const auto events = app.events();
    // Every relayed message must come right after a debug-log event, its diagnostic line.
    for (std::size_t i = 1; i < events.size(); ++i) {
        if (events[i].name == "comfyui-ws-message") {
            EXPECT_EQ(events[i - 1].name, "debug-log");
        }
    }
    end(engine);
}

// A message nested a million levels deep (2 MB) is dropped with a line, and the relay goes on
// with the next one: relayed, its copy and its writing out recursed once per level, past the
// stack.
TEST_F(WsRelay, ADeeplyNestedMessageIsDroppedAndTheNextRelayed) {
    test::TempDir dir;
    const auto root = test::make_engine_root(dir.path, {{"WS_NESTED", 1000000}});
    auto engine = start_test_engine(root);
    ASSERT_TRUE(test::wait_for_port(kEnginePort, true, 20s));
    ASSERT_TRUE(run_ws_client(app, state.ws_relay));
    // Two messages are expected: the greeting, and the one sent after the nested message. The
    // nested message itself never becomes a message.
    ASSERT_TRUE(
        test::wait_for([&] { return test::payloads(app, "comfyui-ws-message").size() == 2; }));
    const auto messages = test::payloads(app, "comfyui-ws-message");
    EXPECT_EQ(messages[0]["type"], "status");
    EXPECT_EQ(messages[1]["data"]["prompt_id"], "after-nested");
    const auto lines = test::payloads(app, "debug-log");
    const auto dropped =
        std::find(lines.begin(), lines.end(),
                  json("[Ombrevia Native] WS message dropped: it nests deeper than 128 levels"));
    ASSERT_NE(dropped, lines.end()) << json(lines).dump(1);
    // The line right after the drop belongs to the next message, a progress one, which shows the
    // relay went on.
    EXPECT_EQ(dropped[1], json("[Ombrevia Native] WS message: progress"));
    end(engine);
}

TEST_F(WsRelay, ReconnectsByItselfWhenTheEngineComesBack) {
    test::TempDir dir;
    const auto root = test::make_engine_root(dir.path);
    auto engine = start_test_engine(root);
    ASSERT_TRUE(test::wait_for_port(kEnginePort, true, 20s));
    ASSERT_TRUE(run_ws_client(app, state.ws_relay));
    ASSERT_TRUE(
        test::wait_for([&] { return test::payloads(app, "comfyui-ws-message").size() == 1; }));

    // Ending the engine must give one "connection lost" line and then at least one "connection
    // failed" before the restart.
    end(engine);
    ASSERT_TRUE(test::wait_for(
        [&] { return test::count_lines_with(app, "debug-log", "connection lost") == 1; }));
    ASSERT_TRUE(test::wait_for(
        [&] { return test::count_lines_with(app, "debug-log", "connection failed") >= 1; }));

    // The second Connected line comes only from a retry, since nothing calls run_ws_client again.
    // Its two messages are the greeting from each engine.
    engine = start_test_engine(root);
    ASSERT_TRUE(test::wait_for(
        [&] { return test::count_lines_with(app, "debug-log", "Connected to ComfyUI") == 2; }));
    EXPECT_TRUE(
        test::wait_for([&] { return test::payloads(app, "comfyui-ws-message").size() == 2; }));
    end(engine);
}

// One relay at a time: a second start is refused, and wakes the one that runs from its pause.
TEST_F(WsRelay, ASecondRelayIsRefusedAndWakesTheFirstFromItsPause) {
    test::TempDir dir;
    // HOLD_LISTEN keeps the engine's port closed until its config no longer sets it.
    const auto root = test::make_engine_root(dir.path, {{"HOLD_LISTEN", 1}});
    platform::UniqueFd out;
    auto engine = start_test_engine(root, &out);
    // The marker shows the engine is up with its port still closed, so the relay's first attempt
    // fails.
    ASSERT_TRUE(read_until(out, "the port stays closed until hold_listen is cleared"));
    // Replacing out closes the read end; the engine's later output is not read.
    out = platform::UniqueFd();
    ASSERT_TRUE(run_ws_client(app, state.ws_relay));
    ASSERT_TRUE(test::wait_for(
        [&] { return test::count_lines_with(app, "debug-log", "connection failed") == 1; }));
    // The port opens just after the failure, in the relay's pause.
    std::ofstream(root / "ComfyUI" / "test_engine.json") << "{}";
    ASSERT_TRUE(test::wait_for_port(kEnginePort, true, 20s));
    // The relay that already runs makes this call return false; per the comment above the case,
    // the call also wakes that relay.
    EXPECT_FALSE(run_ws_client(app, state.ws_relay));
    ASSERT_TRUE(test::wait_for(
        [&] { return test::count_lines_with(app, "debug-log", "Connected to ComfyUI") == 1; }));

    // It connected without waiting out the 5 s pause that began at its last failure.
    std::chrono::steady_clock::time_point failed, connected;
    // The loop keeps the time of the last failure and of the last connection line.
    for (const auto& e : app.events()) {
        const std::string line = e.payload.is_string() ? e.payload.get<std::string>() : "";
        if (line.find("connection failed") != std::string::npos)
            failed = e.at;
        if (line.find("Connected to ComfyUI") != std::string::npos)
            connected = e.at;
    }
    // A gap under 4500 ms shows the 5 s pause was cut short.
    EXPECT_LT(connected - failed, 4500ms);
    EXPECT_TRUE(
        test::wait_for([&] { return test::payloads(app, "comfyui-ws-message").size() == 1; }));
    end(engine);
}

} // namespace

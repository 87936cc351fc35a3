#include <gtest/gtest.h>

#include "plugins/common/plugin_key.hpp"
#include "plugins/dialog/dialog_requests.hpp"
#include "plugins/dialog/scripted_answers.hpp"
#include "plugins/event/event_requests.hpp"
#include "plugins/http/fetch_registry.hpp"
#include "plugins/http/fetch_request.hpp"
#include "plugins/opener/open_request.hpp"

using namespace ombrevia;
using namespace ombrevia::plugins;
using nlohmann::json;

namespace {

Payload args(const char* text) {
    return json::parse(text);
}

FetchRequest request_to(const char* url) {
    FetchRequest request;
    request.url = url;
    return request;
}

TEST(PluginKey, TakesNameAndOperationApart) {
    struct Case {
        const char* key;
        const char* plugin; // nullptr: not a key
        const char* operation;
    };
    const Case cases[] = {
        {"plugin:opener|open_url", "opener", "open_url"},
        {"plugin:fs|scope-app-index", "fs", "scope-app-index"},
        {"plugin:a|b|c", "a", "b|c"},
        {"plugin:|open", nullptr, nullptr},
        {"plugin:opener|", nullptr, nullptr},
        {"plugin:opener", nullptr, nullptr},
        {"opener|open_url", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto key = parse_plugin_key(c.key);
        ASSERT_EQ(key.has_value(), c.plugin != nullptr) << c.key;
        if (key) {
            EXPECT_EQ(key->plugin, c.plugin);
            EXPECT_EQ(key->operation, c.operation);
        }
    }
    EXPECT_EQ(not_available_text("plugin:fs|read_file"),
              "plugin:fs|read_file is not available in this application");
}

TEST(MessageRequest, DecodesTextTitleKindAndButtons) {
    auto full = decode_message_request(
        args(R"({"message":"Delete?","title":"Models","kind":"warning","buttons":"YesNo"})"));
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full->message, "Delete?");
    EXPECT_EQ(full->title, "Models");
    EXPECT_EQ(full->kind, MessageKind::Warning);
    EXPECT_EQ(full->buttons, MessageButtons::YesNo);

    auto plain = decode_message_request(args(R"({"message":"hi","title":null})"));
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_FALSE(plain->title);
    EXPECT_EQ(plain->kind, MessageKind::Info);
    EXPECT_EQ(plain->buttons, MessageButtons::Ok);
    EXPECT_EQ(describe(*plain), json::parse(R"({"dialog":"message","message":"hi","title":null,
                                                "kind":"info","buttons":"Ok"})"));
}

TEST(MessageRequest, RefusesWithTheArgumentTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({})", "command message missing required key message"},
        {R"({"message":5})",
         "invalid args `message` for command `message`: invalid type: integer `5`, expected a "
         "string"},
        {R"({"message":"m","kind":"question"})",
         "invalid args `kind` for command `message`: unknown variant `question`, expected one of "
         "`info`, `warning`, `error`"},
        {R"({"message":"m","buttons":"OkCancel"})",
         "invalid args `buttons` for command `message`: unknown variant `OkCancel`, expected "
         "`Ok` or `YesNo`"},
    };
    for (const auto& [payload, text] : cases) {
        auto request = decode_message_request(args(payload));
        ASSERT_FALSE(request.ok()) << payload;
        EXPECT_EQ(request.error(), text);
    }
    auto bytes = decode_message_request(Payload(std::vector<std::uint8_t>{1, 2}));
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), "command message expected a value for key message but the IPC call "
                             "used a bytes payload");
}

TEST(SaveRequest, DecodesFiltersAndDefaultPath) {
    auto request = decode_save_request(args(R"({"defaultPath":"ombrevia_1.png",
        "filters":[{"name":"PNG image","extensions":["png"]},{"name":"All","extensions":[]}]})"));
    ASSERT_TRUE(request.ok()) << request.error();
    EXPECT_EQ(request->default_path, "ombrevia_1.png");
    ASSERT_EQ(request->filters.size(), 2u);
    EXPECT_EQ(request->filters[0].name, "PNG image");
    EXPECT_EQ(request->filters[0].extensions, std::vector<std::string>{"png"});
    EXPECT_TRUE(request->filters[1].extensions.empty());
    EXPECT_EQ(describe(*request)["filters"][0],
              json::parse(R"({"name":"PNG image","extensions":["png"]})"));

    auto empty = decode_save_request(args("{}"));
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_TRUE(empty->filters.empty());
    EXPECT_FALSE(empty->default_path);

    const std::pair<const char*, const char*> faults[] = {
        {R"({"filters":"png"})",
         "invalid args `filters` for command `save`: invalid type: string \"png\", expected a "
         "sequence"},
        {R"({"filters":[{"name":"PNG"}]})",
         "invalid args `filters` for command `save`: missing field `extensions`"},
        {R"({"filters":[{"name":"PNG","extensions":[1]}]})",
         "invalid args `filters` for command `save`: invalid type: integer `1`, expected a "
         "string"},
        {R"({"defaultPath":true})",
         "invalid args `defaultPath` for command `save`: invalid type: boolean `true`, expected a "
         "string"},
    };
    for (const auto& [payload, text] : faults) {
        auto refused = decode_save_request(args(payload));
        ASSERT_FALSE(refused.ok()) << payload;
        EXPECT_EQ(refused.error(), text);
    }
}

TEST(ScriptedAnswers, AnswerQuestionsInOrderAndLeaveAlertsAlone) {
    ScriptedAnswers answers("yes\n/tmp/out.png\nno\ncancel\n");
    MessageRequest alert{"saved", {}, MessageKind::Info, MessageButtons::Ok};
    MessageRequest question{"sure?", {}, MessageKind::Warning, MessageButtons::YesNo};
    SaveRequest save;
    EXPECT_TRUE(answers.answer(alert));
    EXPECT_TRUE(answers.answer(question));
    EXPECT_EQ(answers.answer(save), "/tmp/out.png");
    EXPECT_TRUE(answers.answer(alert));
    EXPECT_FALSE(answers.answer(question));
    EXPECT_EQ(answers.answer(save), std::nullopt);
    // Used up: every dialog counts as closed.
    EXPECT_FALSE(answers.answer(question));
    EXPECT_EQ(answers.answer(save), std::nullopt);
    EXPECT_TRUE(answers.answer(alert));
}

TEST(FetchRequest, DecodesTheRequest) {
    auto plain = decode_fetch_request(args(R"({"url":"https://civitai.com/api/v1/models"})"));
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(plain->url, "https://civitai.com/api/v1/models");
    EXPECT_EQ(plain->method, "GET");
    EXPECT_TRUE(plain->headers.empty());
    EXPECT_FALSE(plain->body);

    auto full = decode_fetch_request(args(R"({"url":"http://localhost:8188/prompt",
        "method":"POST","headers":[["Content-Type","application/json"],["X-Empty",""]],
        "body":"{}","connectTimeout":5000,"maxRedirections":3})"));
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full->method, "POST");
    EXPECT_EQ(full->headers, (HeaderList{{"Content-Type", "application/json"}, {"X-Empty", ""}}));
    EXPECT_EQ(full->body, "{}");
    EXPECT_EQ(full->connect_timeout_ms, 5000u);
    EXPECT_EQ(full->max_redirections, 3u);
}

TEST(FetchRequest, RefusesWhatCannotBeSent) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({})", "command fetch missing required key url"},
        {R"({"url":"u","method":"GET /x"})",
         "invalid args `method` for command `fetch`: invalid HTTP method \"GET /x\""},
        {R"({"url":"u","headers":[["Bad Name","v"]]})",
         "invalid args `headers` for command `fetch`: invalid HTTP header name \"Bad Name\""},
        {R"({"url":"u","headers":[["X-A","v\r\nX-B: w"]]})",
         "invalid args `headers` for command `fetch`: invalid HTTP header value for \"X-A\""},
        {R"({"url":"u","headers":{"X-A":"v"}})",
         "invalid args `headers` for command `fetch`: invalid type: map, expected a sequence"},
        {R"({"url":"u","connectTimeout":-1})",
         "invalid args `connectTimeout` for command `fetch`: invalid value: integer `-1`, "
         "expected u64"},
        {R"({"url":"u","connectTimeout":1.5})",
         "invalid args `connectTimeout` for command `fetch`: invalid type: floating point `1.5`, "
         "expected u64"},
    };
    for (const auto& [payload, text] : cases) {
        auto request = decode_fetch_request(args(payload));
        ASSERT_FALSE(request.ok()) << payload;
        EXPECT_EQ(request.error(), text);
    }
}

TEST(FetchRegistry, EachRequestIsSentOnceAndItsBodyReadOnce) {
    FetchRegistry registry;
    auto first = registry.add(request_to("http://localhost:8188/a"));
    auto second = registry.add(request_to("http://localhost:8188/b"));
    EXPECT_NE(first, second);

    EXPECT_EQ(registry.take_body(first).error(), "request 1 has not been sent");
    auto started = registry.start(first);
    ASSERT_TRUE(started.ok());
    EXPECT_EQ(started->url, "http://localhost:8188/a");
    EXPECT_EQ(registry.start(first).error(), "request 1 was already sent");
    EXPECT_EQ(registry.take_body(first).error(), "the answer to request 1 has not arrived");

    registry.answered(first, "{\"items\":[]}");
    EXPECT_EQ(*registry.take_body(first), "{\"items\":[]}");
    EXPECT_EQ(registry.take_body(first).error(), "no request with id 1");

    // Dropped while under way: the late answer is not kept.
    ASSERT_TRUE(registry.start(second).ok());
    registry.drop(second);
    registry.answered(second, "late");
    EXPECT_EQ(registry.size(), 0u);

    auto failing = registry.add(request_to("http://localhost:8188/c"));
    ASSERT_TRUE(registry.start(failing).ok());
    registry.failed(failing);
    EXPECT_EQ(registry.take_body(failing).error(), "no request with id 3");
    EXPECT_EQ(registry.start(99).error(), "no request with id 99");
}

TEST(FetchResponse, HeadCarriesStatusHeadersAndId) {
    FetchResponse response{200, "OK", "http://x/", {{"Content-Type", "text/plain"}}, "body"};
    EXPECT_EQ(describe_head(response, 7),
              json::parse(R"({"status":200,"statusText":"OK","url":"http://x/",
                              "headers":[["Content-Type","text/plain"]],"rid":7})"));
}

TEST(OpenAndEventRequests, DecodeTheirArguments) {
    auto open = decode_open_request("open_url", "url", args(R"({"url":"https://a.example/"})"));
    ASSERT_TRUE(open.ok()) << open.error();
    EXPECT_EQ(open->address, "https://a.example/");
    EXPECT_FALSE(open->with);
    auto with = decode_open_request("open", "path", args(R"({"path":"https://a/","with":"x"})"));
    ASSERT_TRUE(with.ok());
    EXPECT_EQ(with->with, "x");
    EXPECT_EQ(decode_open_request("open_url", "url", args("{}")).error(),
              "command open_url missing required key url");

    auto emit = decode_emit_request(args(R"({"event":"ping","payload":{"n":1}})"));
    ASSERT_TRUE(emit.ok()) << emit.error();
    EXPECT_EQ(emit->event, "ping");
    EXPECT_EQ(emit->payload, json::parse(R"({"n":1})"));
    EXPECT_TRUE(decode_emit_request(args(R"({"event":"ping"})"))->payload.is_null());
    EXPECT_EQ(decode_emit_request(args(R"({"event":""})")).error(),
              "invalid args `event` for command `emit`: an event name may not be empty");

    auto listen = decode_listen_request(args(R"({"event":"tick","handler":4})"));
    ASSERT_TRUE(listen.ok()) << listen.error();
    EXPECT_EQ(listen->handler, 4u);
    EXPECT_EQ(decode_unlisten_request(args(R"({"event":"tick"})")).error(),
              "command unlisten missing required key eventId");
}

} // namespace

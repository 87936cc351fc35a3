/*
 * Decodes message and save dialog arguments from IPC payloads into request structs, checks that
 * describe() turns them back into JSON, and checks that refusal texts name the command and the
 * key. ScriptedAnswers is then driven by a newline-separated script. Questions and save dialogs
 * take lines from it in order, while plain alerts take none.
 */
#include <gtest/gtest.h>

#include "plugins/dialog/dialog_requests.hpp"
#include "plugins/dialog/scripted_answers.hpp"
#include "support/plugin_payloads.hpp"

using namespace ombrevia;
using namespace ombrevia::plugins;
using nlohmann::json;
using test::args;

namespace {

TEST(MessageRequest, DecodesTextTitleKindAndButtons) {
    auto full = decode_message_request(
        args(R"({"message":"Delete?","title":"Models","kind":"warning","buttons":"YesNo"})"));
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full->message, "Delete?");
    EXPECT_EQ(full->title, "Models");
    EXPECT_EQ(full->kind, MessageKind::Warning);
    EXPECT_EQ(full->buttons, MessageButtons::YesNo);

    // A null title counts as absent, and the omitted kind and buttons default to Info and Ok.
    // describe still writes every field, with null for the title.
    auto plain = decode_message_request(args(R"({"message":"hi","title":null})"));
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_FALSE(plain->title);
    EXPECT_EQ(plain->kind, MessageKind::Info);
    EXPECT_EQ(plain->buttons, MessageButtons::Ok);
    EXPECT_EQ(describe(*plain), json::parse(R"({"dialog":"message","message":"hi","title":null,
                                                "kind":"info","buttons":"Ok"})"));
}

TEST(MessageRequest, RefusesWithTheArgumentTexts) {
    // Each pair is an argument object and the exact error it must give. A missing key is reported
    // one way; a wrongly typed or unknown value is reported under its key, with what was expected.
    const test::Refusals cases = {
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
    test::expect_refusals(decode_message_request, cases);
    // A bytes payload is refused outright, with an error that names the first required key.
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

    // With no arguments both fields stay optional, giving no filters and no default path.
    auto empty = decode_save_request(args("{}"));
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_TRUE(empty->filters.empty());
    EXPECT_FALSE(empty->default_path);

    // Every filter fault is reported under the `filters` key, whether the list, a filter's field
    // or one extension is wrong.
    const test::Refusals faults = {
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
    test::expect_refusals(decode_save_request, faults);
}

TEST(ScriptedAnswers, AnswerQuestionsInOrderAndLeaveAlertsAlone) {
    // Script trace: the alert keeps the script as it is; the question takes "yes" and is true;
    // save takes the path; the alert again takes nothing; the question takes "no" and is false;
    // save takes "cancel" and gets no path.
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
    // Alerts are still answered true after the script runs out, as they were before.
    EXPECT_TRUE(answers.answer(alert));
}

} // namespace

/*
 * Turns the script into a queue of lines at construction; both answer overloads draw from it
 * through next(), front first, so the order of questions decides which line each one gets.
 */
#include "plugins/dialog/scripted_answers.hpp"

namespace ombrevia::plugins {

ScriptedAnswers::ScriptedAnswers(std::string_view lines) {
    while (!lines.empty()) {
        auto end = lines.find('\n');
        std::string_view line = lines.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        answers_.emplace_back(line);
        // A final newline ends the loop without adding an empty answer: "a\r\n" gives one answer,
        // while "a\n\nb" gives three.
        lines = end == std::string_view::npos ? std::string_view{} : lines.substr(end + 1);
    }
}

std::optional<std::string> ScriptedAnswers::next() {
    if (answers_.empty())
        return std::nullopt;
    std::string answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

bool ScriptedAnswers::answer(const MessageRequest& request) {
    if (request.buttons == MessageButtons::Ok)
        return true;
    return next() == "yes";
}

std::optional<std::string> ScriptedAnswers::answer(const SaveRequest&) {
    auto answer = next();
    if (!answer || answer->empty() || *answer == "cancel")
        return std::nullopt;
    return answer;
}

} // namespace ombrevia::plugins

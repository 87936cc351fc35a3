/*
 * Stands in for the dialogs in automation: each question is described as JSON and appended to the
 * log, then answered at once from the scripted answers, within the same call rather than from a
 * later loop turn. The parent window is ignored and nothing is shown.
 */
#include "shell/plugins/dialog/recorded_dialogs.hpp"

#include <cstdio>
#include <fstream>

#include "plugins/dialog/scripted_answers.hpp"

namespace ombrevia::shell {

namespace {

class RecordedDialogs final : public DialogPresenter {
  public:
    RecordedDialogs(std::filesystem::path log, const std::string& answers)
        : log_(std::move(log)), answers_(answers) {}

    void message(GtkWindow*, const plugins::MessageRequest& request,
                 std::function<void(bool)> answered) override {
        record(plugins::describe(request));
        answered(answers_.answer(request));
    }

    void save(GtkWindow*, const plugins::SaveRequest& request,
              std::function<void(std::optional<std::string>)> chosen) override {
        record(plugins::describe(request));
        chosen(answers_.answer(request));
    }

  private:
    // Opened for each line, so a reader sees every question as soon as it is asked.
    void record(const nlohmann::json& question) {
        std::ofstream out(log_, std::ios::app);
        out << question.dump() << '\n';
        // A failed open or write is only reported on standard error; the question is still
        // answered.
        if (!out)
            std::fprintf(stderr, "[dialog] cannot record to %s\n", log_.c_str());
    }

    std::filesystem::path log_;
    plugins::ScriptedAnswers answers_;
};

} // namespace

std::unique_ptr<DialogPresenter> recorded_dialogs(std::filesystem::path log, std::string answers) {
    return std::make_unique<RecordedDialogs>(std::move(log), answers);
}

} // namespace ombrevia::shell

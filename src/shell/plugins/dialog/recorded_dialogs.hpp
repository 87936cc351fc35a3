#pragma once
// The dialog test double: each question is appended to a log file as one JSON line and
// answered from a list given in advance (see ScriptedAnswers). The shell uses it only when it
// runs for automation and OMBREVIA_TEST_DIALOG_LOG names the log.
#include <filesystem>
#include <memory>
#include <string>

#include "shell/plugins/dialog/dialog_presenter.hpp"

namespace ombrevia::shell {

std::unique_ptr<DialogPresenter> recorded_dialogs(std::filesystem::path log, std::string answers);

} // namespace ombrevia::shell

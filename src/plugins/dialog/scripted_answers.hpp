#pragma once
// The answers that the dialog test double gives, in the order the questions come. A message
// with only "OK" takes none; a yes/no question takes one ("yes" is Yes, anything else No); a
// save dialog takes one ("cancel" or an empty line is a cancelled dialog, else the path). Once
// they run out, every dialog counts as closed.
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/dialog/dialog_requests.hpp"

namespace ombrevia::plugins {

class ScriptedAnswers {
  public:
    // One answer a line.
    explicit ScriptedAnswers(std::string_view lines);

    bool answer(const MessageRequest& request);
    std::optional<std::string> answer(const SaveRequest& request);

  private:
    std::optional<std::string> next();

    std::deque<std::string> answers_;
};

} // namespace ombrevia::plugins

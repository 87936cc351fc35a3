#pragma once
// Who puts the dialog plug-in's questions: the real GTK dialogs, or the test double.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "plugins/dialog/dialog_requests.hpp"

namespace ombrevia::shell {

class DialogPresenter {
  public:
    virtual ~DialogPresenter() = default;
    // Main thread; the answers come later on the main thread. Neither call waits.
    virtual void message(GtkWindow* parent, const plugins::MessageRequest& request,
                         std::function<void(bool)> answered) = 0;
    virtual void save(GtkWindow* parent, const plugins::SaveRequest& request,
                      std::function<void(std::optional<std::string>)> chosen) = 0;
};

} // namespace ombrevia::shell

#pragma once
// The dialog plug-in's native dialogs: a GTK message dialog and the desktop's save dialog,
// both modal to the window and shown without blocking the event loop.
#include <memory>

#include "shell/plugins/dialog/dialog_presenter.hpp"

namespace ombrevia::shell {

std::unique_ptr<DialogPresenter> gtk_dialogs();

} // namespace ombrevia::shell

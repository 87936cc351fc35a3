/*
 * Shows the dialog plug-in's questions with GTK: a modal message dialog with No/Yes or OK buttons,
 * and a native save chooser with case-blind extension filters and a starting folder and name. Each
 * answer callback is moved onto the heap and tied to the dialog's response signal, whose destroy
 * notifier frees it; the response handler calls it at most once.
 */
#include "shell/plugins/dialog/gtk_dialogs.hpp"

#include <filesystem>

#include "config/descriptor.hpp"

namespace ombrevia::shell {

namespace {

using plugins::MessageButtons;
using plugins::MessageKind;
using plugins::MessageRequest;
using plugins::SaveRequest;

// Destroy notifier of the response handler: frees the heap callback when the handler is
// disconnected along with its dialog.
template <class Answer> void delete_answer(gpointer data, GClosure*) {
    delete static_cast<Answer*>(data);
}

GtkMessageType message_type(MessageKind kind) {
    switch (kind) {
    case MessageKind::Warning:
        return GTK_MESSAGE_WARNING;
    case MessageKind::Error:
        return GTK_MESSAGE_ERROR;
    case MessageKind::Info:
        break;
    }
    return GTK_MESSAGE_INFO;
}

using MessageAnswer = std::function<void(bool)>;
using SaveAnswer = std::function<void(std::optional<std::string>)>;

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    auto& answered = *static_cast<MessageAnswer*>(data);
    // exchange empties the stored callback before calling it, so a second response answers
    // nothing; Yes and OK count as true, any other response, closing included, as false.
    if (answered)
        std::exchange(answered,
                      nullptr)(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto& chosen = *static_cast<SaveAnswer*>(data);
    std::optional<std::string> path;
    // Only Accept yields a path; cancel or close answers nullopt, as does a chooser that gives no
    // filename.
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            path = name;
            g_free(name);
        }
    }
    if (chosen)
        std::exchange(chosen, nullptr)(std::move(path));
    // Releases the reference taken at gtk_file_chooser_native_new.
    g_object_unref(dialog);
}

// GTK's patterns match letter case exactly; "png" should also find "PNG".
std::string any_case_pattern(const std::string& extension) {
    // For "png" this gives "*.[pP][nN][gG]"; a character with no case is added as it is, so "mp4"
    // gives "*.[mM][pP]4".
    std::string pattern = "*.";
    for (char c : extension) {
        char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
        if (lower == upper)
            pattern += c;
        else
            pattern += std::string("[") + lower + upper + "]";
    }
    return pattern;
}

void place_default_path(GtkFileChooser* chooser, const std::string& default_path) {
    std::filesystem::path path(default_path);
    std::error_code error;
    // The folder is set only if it is an existing directory; the error code keeps a failing check
    // from throwing and counts as no folder.
    if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), error))
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    // The name is set even when the folder was not, so a bare "out.png" keeps the chooser's own
    // folder.
    if (path.has_filename())
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
}

class GtkDialogs final : public DialogPresenter {
  public:
    void message(GtkWindow* parent, const MessageRequest& request,
                 std::function<void(bool)> answered) override {
        GtkWidget* dialog = gtk_message_dialog_new(
            parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
            message_type(request.kind), GTK_BUTTONS_NONE, "%s", request.message.c_str());
        // Without a title in the request, the product name titles the dialog.
        std::string title = request.title.value_or(std::string(descriptor::product_name));
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        if (request.buttons == MessageButtons::YesNo) {
            gtk_dialog_add_buttons(GTK_DIALOG(dialog), "No", GTK_RESPONSE_NO, "Yes",
                                   GTK_RESPONSE_YES, nullptr);
            // Yes is the default, so Enter answers true.
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
        } else {
            gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
        }
        g_signal_connect_data(dialog, "response", G_CALLBACK(on_message_response),
                              new MessageAnswer(std::move(answered)), delete_answer<MessageAnswer>,
                              GConnectFlags(0));
        gtk_widget_show(dialog);
    }

    void save(GtkWindow* parent, const SaveRequest& request,
              std::function<void(std::optional<std::string>)> chosen) override {
        std::string title = request.title.value_or("Save");
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        for (const plugins::FileFilter& filter : request.filters) {
            GtkFileFilter* gtk_filter = gtk_file_filter_new();
            gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
            for (const std::string& extension : filter.extensions)
                gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
            gtk_file_chooser_add_filter(chooser, gtk_filter);
        }
        if (request.default_path)
            place_default_path(chooser, *request.default_path);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        g_signal_connect_data(dialog, "response", G_CALLBACK(on_save_response),
                              new SaveAnswer(std::move(chosen)), delete_answer<SaveAnswer>,
                              GConnectFlags(0));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }
};

} // namespace

std::unique_ptr<DialogPresenter> gtk_dialogs() {
    return std::make_unique<GtkDialogs>();
}

} // namespace ombrevia::shell

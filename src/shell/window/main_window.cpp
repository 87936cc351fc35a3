/*
 * Builds the GTK window and its web view, then turns GTK signals into WindowEvents for the
 * listeners added with on_event. Each signal carries this as its data, so the MainWindow must
 * outlive the GTK window. When the view closes, the window is destroyed, and its destroy signal
 * then sends Destroyed.
 */
#include "shell/window/main_window.hpp"

#include "shell/window/navigation_guard.hpp"
#include "shell/window/window_icon.hpp"

namespace ombrevia::shell {

MainWindow::MainWindow(const WindowSettings& settings, WebKitWebContext* context)
    : label_(settings.label) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // The label is stored on the GtkWindow itself and freed with it, so code that only has the
    // widget can tell which window it is.
    g_object_set_data_full(G_OBJECT(window_), "ombrevia-window-label", g_strdup(label_.c_str()),
                           g_free);
    gtk_window_set_title(window_, settings.title.c_str());
    gtk_window_set_default_size(window_, settings.width, settings.height);
    // window_icon returns a new reference or nullptr; the window takes a reference of its own, so
    // ours is dropped.
    if (GdkPixbuf* icon = window_icon()) {
        gtk_window_set_icon(window_, icon);
        g_object_unref(icon);
    }

    content_ = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_,
                     "is-controlled-by-automation", settings.automation, nullptr));
    // content_ is then a borrowed pointer, valid for as long as the view lives.
    g_object_unref(content_); // the view holds it
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // The guard is installed before show_and_load starts the first load, so that load already
    // passes through it.
    install_navigation_guard(view_);

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
}

void MainWindow::show_and_load(const std::string& url) {
    gtk_widget_show_all(GTK_WIDGET(window_));
    // Focus goes to the view, so key presses reach the page without a click first.
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, url.c_str());
}

void MainWindow::notify(WindowEvent event) {
    // Each listener is called in the order added, with the window's label and the event.
    for (const auto& listener : listeners_)
        listener(label_, event);
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<MainWindow*>(self)->notify(WindowEvent::CloseRequested);
    return FALSE; // closing goes ahead
}

gboolean MainWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<MainWindow*>(self)->notify(WindowEvent::Focused);
    return FALSE;
}

gboolean MainWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<MainWindow*>(self)->notify(WindowEvent::Unfocused);
    return FALSE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
    static_cast<MainWindow*>(self)->notify(WindowEvent::Destroyed);
}

void MainWindow::on_view_close(WebKitWebView*, gpointer self) {
    // The page or a driver closed the view: the window goes with it.
    gtk_widget_destroy(GTK_WIDGET(static_cast<MainWindow*>(self)->window_));
}

} // namespace ombrevia::shell

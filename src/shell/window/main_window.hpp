#pragma once
// The one window: a GtkWindow holding the web view. Only its title, size and icon differ from
// GTK's defaults.
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "window/window_event.hpp"

namespace ombrevia::shell {

struct WindowSettings {
    std::string label;
    std::string title;
    int width = 0;
    int height = 0;
    bool automation = false; // the view is then one that WebKitWebDriver may drive
};

class MainWindow {
  public:
    MainWindow(const WindowSettings& settings, WebKitWebContext* context);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    const std::string& label() const { return label_; }
    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }
    WebKitUserContentManager* content() const { return content_; }

    // Listeners hear every event, in the order added; Destroyed comes last, once.
    void on_event(WindowEventListener listener) { listeners_.push_back(std::move(listener)); }
    void show_and_load(const std::string& url);

  private:
    void notify(WindowEvent event);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_view_close(WebKitWebView*, gpointer self);

    std::string label_;
    GtkWindow* window_;
    WebKitUserContentManager* content_;
    WebKitWebView* view_;
    std::vector<WindowEventListener> listeners_;
};

} // namespace ombrevia::shell

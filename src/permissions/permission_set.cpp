/*
 * Holds a fixed table of plug-in operation keys of the form "plugin:NAME|OPERATION" and answers
 * whether a given key is in it. granted_keys exposes the whole table as a span over constant
 * storage, so the view stays valid for the life of the program. is_granted searches that same
 * table, and refusal_text builds the message a caller reports for a key. Nothing here changes
 * after initialisation, so the functions may be called in any order and from any thread.
 */
#include "permissions/permission_set.hpp"

#include <algorithm>
#include <array>

namespace ombrevia::acl {

namespace {

// The default sets of the shell core and of the dialog, fs, http, opener and shell plug-ins.
constexpr std::array<std::string_view, 112> kGranted = {
    // app
    "plugin:app|version", "plugin:app|name", "plugin:app|identifier", "plugin:app|bundle_type",
    "plugin:app|register_listener", "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows", "plugin:app|shell_version",
    // event
    "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
    // window (queries, and the title bar's maximize toggle)
    "plugin:window|activity_name", "plugin:window|available_monitors",
    "plugin:window|current_monitor", "plugin:window|cursor_position",
    "plugin:window|get_all_windows", "plugin:window|inner_position", "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
    "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled",
    "plugin:window|is_focused", "plugin:window|is_fullscreen", "plugin:window|is_maximizable",
    "plugin:window|is_maximized", "plugin:window|is_minimizable", "plugin:window|is_minimized",
    "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|monitor_from_point",
    "plugin:window|outer_position", "plugin:window|outer_size", "plugin:window|primary_monitor",
    "plugin:window|scale_factor", "plugin:window|scene_identifier", "plugin:window|theme",
    "plugin:window|title",
    // webview
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position", "plugin:webview|webview_size",
    // path
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve",
    "plugin:path|resolve_directory",
    // image
    "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba",
    "plugin:image|size",
    // menu
    "plugin:menu|new", "plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert",
    "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|items", "plugin:menu|get",
    "plugin:menu|popup", "plugin:menu|create_default", "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|text", "plugin:menu|set_text",
    "plugin:menu|is_enabled", "plugin:menu|set_enabled", "plugin:menu|set_accelerator",
    "plugin:menu|is_checked", "plugin:menu|set_checked", "plugin:menu|set_icon",
    // tray
    "plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_menu", "plugin:tray|set_tooltip", "plugin:tray|set_title",
    "plugin:tray|set_visible", "plugin:tray|set_temp_dir_path", "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template", "plugin:tray|set_show_menu_on_left_click",
    // resources
    "plugin:resources|close",
    // dialog (no separate confirm: questions go through message)
    "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save",
    // fs (the two scope keys name no operation)
    "plugin:fs|exists", "plugin:fs|mkdir", "plugin:fs|read_dir", "plugin:fs|read_file",
    "plugin:fs|read_text_file", "plugin:fs|read_text_file_lines",
    "plugin:fs|read_text_file_lines_next", "plugin:fs|scope-app-index",
    "plugin:fs|scope-app-recursive",
    // http
    "plugin:http|fetch", "plugin:http|fetch_send", "plugin:http|fetch_read_body",
    "plugin:http|fetch_cancel", "plugin:http|fetch_cancel_body",
    // opener
    "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
    // shell
    "plugin:shell|open"};

} // namespace

// The span covers every element of the namespace-scope constant, so it never dangles.
std::span<const std::string_view> granted_keys() {
    return kGranted;
}

// A linear, exact byte comparison with each entry in turn, with no trimming or case folding:
// "plugin:FS|exists", or a key with a trailing space, is not found. The scope keys such as
// "plugin:fs|scope-app-index" count as granted here too, because they sit in the same table.
bool is_granted(std::string_view key) {
    return std::find(kGranted.begin(), kGranted.end(), key) != kGranted.end();
}

// For key "plugin:fs|remove" the text is "Command plugin:fs|remove not allowed by ACL". The key is
// inserted verbatim, and whether it is actually refused is not checked.
std::string refusal_text(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

} // namespace ombrevia::acl

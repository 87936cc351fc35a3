/*
 * Filters the downloads of a web context. on_download_started refuses a download whose view is not
 * showing the page, or whose address is neither a data URL nor a page address. For the rest it
 * connects decide_destination and a failure logger. decide_destination picks an unused name in the
 * download folder and sets it as a file URI that may not be overwritten.
 */
#include "shell/window/page_downloads.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#include "window/app_origin.hpp"
#include "window/download_target.hpp"

namespace ombrevia::shell {

namespace {

// A download without a view, or from a view showing another address, does not count as the page's.
bool from_our_page(WebKitDownload* download) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    const gchar* page = view ? webkit_web_view_get_uri(view) : nullptr;
    return page && is_page_uri(page);
}

bool from_page_data(const gchar* uri) {
    return uri && (g_str_has_prefix(uri, "data:") || is_page_uri(uri));
}

// The address is left out: a data URL can be megabytes long.
std::string scheme_of(const gchar* uri) {
    // For "data:text/plain,abc" this yields "data"; an address without a colon gives "(none)".
    const std::string text = uri ? uri : "";
    const auto colon = text.find(':');
    return colon == std::string::npos ? "(none)" : text.substr(0, colon);
}

void refuse(WebKitDownload* download, const std::string& why) {
    std::fprintf(stderr, "[shell] download refused: %s\n", why.c_str());
    webkit_download_cancel(download);
}

gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    // The folder comes from the desktop's download directory and the home directory, and is
    // created when missing; if that fails, the download is cancelled.
    const auto folder =
        download_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        refuse(download, "no download folder " + folder.string() + ": " + ec.message());
        // TRUE tells WebKit the destination was handled here, so no other handler sets one after
        // the cancel.
        return TRUE;
    }
    // The suggested name goes through plain_file_name, and unused_path picks a name not yet taken
    // in the folder, so an existing file is left alone.
    const auto path = unused_path(folder, plain_file_name(suggested ? suggested : ""));
    // GLib allocates the URI, and the unique_ptr frees it with g_free on every return.
    std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr),
                                                  g_free);
    if (!uri) {
        refuse(download, "no address for " + path.string());
        return TRUE;
    }
    // The name was free a moment ago; should a file appear there first, the download fails.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri.get());
    return TRUE;
}

void report_failure(WebKitDownload*, GError* error, gpointer) {
    // A failure is only logged; nothing is retried.
    std::fprintf(stderr, "[shell] download failed: %s\n", error ? error->message : "");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    const gchar* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    // Both checks run before any handler is connected, so a refused download never asks for a
    // destination.
    if (!from_our_page(download))
        return refuse(download, "not started by the page");
    if (!from_page_data(uri))
        return refuse(download, "scheme " + scheme_of(uri));
    g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(report_failure), nullptr);
}

} // namespace

void install_page_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

} // namespace ombrevia::shell

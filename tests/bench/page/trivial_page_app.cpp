// The shell with its plug-ins around a page of one paragraph: what start-up costs before our own
// page adds anything. Takes the application's options (--automation), so the page benchmark
// drives it exactly as it drives the application.
#include <cstdio>
#include <gtk/gtk.h>
#include <string_view>

#include "shell/app_builder.hpp"
#include "shell/plugins/dialog/dialog_plugin.hpp"
#include "shell/plugins/fs/fs_plugin.hpp"
#include "shell/plugins/http/http_plugin.hpp"
#include "shell/plugins/opener/opener_plugin.hpp"
#include "shell/plugins/shell/shell_plugin.hpp"
#include "startup/app_context.hpp"
#include "startup/shell_options.hpp"

namespace {

// The application's background and one line of text, so that the page has a contentful paint.
constexpr std::string_view kTrivialPage = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Ombrevia</title></head>
<body style="margin:0;background:#0f0f11;color:#f4f4f5;font-family:system-ui,sans-serif">
<p>Ombrevia</p></body></html>
)html";

} // namespace

int main(int argc, char** argv) {
    using namespace ombrevia;
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    auto options = shell::parse_shell_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "%s\n", options.error().c_str());
        return 2;
    }
    shell::AppBuilder builder;
    builder.plugin(shell::fs_plugin());
    builder.plugin(shell::http_plugin());
    builder.plugin(shell::shell_plugin());
    builder.plugin(shell::dialog_plugin(options->automation));
    builder.plugin(shell::opener_plugin());
    builder.invoke_handler([](AppHandle&, Invocation&) { return false; });
    builder.page_source([](std::string_view) -> Result<assets::ServedAsset> {
        return assets::ServedAsset{
            "text/html", {kTrivialPage.begin(), kTrivialPage.end()}, "/index.html"};
    });
    return builder.run(AppContext{}, *options);
}

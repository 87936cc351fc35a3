// Times the bridge in the real window: the small round trip, a 30 MiB data URL reply, a 30 MiB
// argument, and, for comparison, the same 30 MiB as a string literal through
// webkit_web_view_evaluate_javascript (from the call to its completion). Prints the figures;
// run under a display (run.sh).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <gtk/gtk.h>
#include <string>
#include <thread>
#include <vector>

#include "bench_page.hpp"
#include "lib/app_handle.hpp"
#include "shell/app_builder.hpp"
#include "shell/reply_encoding.hpp"

namespace {

using namespace ombrevia;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBigSize = 30u * 1024 * 1024;

std::string make_data_url() {
    std::string url = "data:image/png;base64,";
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    url.reserve(kBigSize);
    for (std::size_t i = 0; url.size() < kBigSize; ++i)
        url += alphabet[(i * 7 + i / 64) % 64];
    return url;
}

double median(std::vector<double> xs) {
    std::sort(xs.begin(), xs.end());
    return xs.empty() ? 0 : xs[xs.size() / 2];
}

std::vector<double> numbers(const nlohmann::json& array) {
    std::vector<double> xs;
    if (array.is_array())
        for (const auto& x : array)
            if (x.is_number())
                xs.push_back(x.get<double>());
    return xs;
}

struct Bench {
    std::string data_url = make_data_url();
    std::string literal_script =
        "window.__bench_literal = \"" + data_url + "\"; window.__bench_literal.length";
    WebKitWebView* view = nullptr;
    GtkWindow* window = nullptr;
    std::shared_ptr<nlohmann::json> prepared;
    nlohmann::json report;
    int status = 0;

    bool handle(AppHandle& app, Invocation& invocation);
    void time_literal(Responder respond);
    void print() const;
};

bool Bench::handle(AppHandle& app, Invocation& invocation) {
    const std::string& name = invocation.name;
    if (name == "get_engine_status") {
        invocation.respond(Reply::success("Stopped"));
    } else if (name == "big_length") {
        invocation.respond(Reply::success(data_url.size()));
    } else if (name == "prepare_big") {
        // Built ahead, as the literal's script is: the figure is the bridge's alone.
        prepared = std::make_shared<nlohmann::json>(data_url);
        invocation.respond(Reply::success(nullptr));
    } else if (name == "big_data_url") {
        // Answered off the main thread, as a task command does.
        app.runtime().spawn([reply = std::move(prepared), respond = invocation.respond] {
            respond(Reply::success(std::move(*reply)));
        });
    } else if (name == "upload_length") {
        const auto* payload = std::get_if<nlohmann::json>(&invocation.payload);
        std::size_t length = 0;
        if (payload && payload->contains("base64Data") && (*payload)["base64Data"].is_string())
            length = (*payload)["base64Data"].get_ref<const std::string&>().size();
        invocation.respond(Reply::success(length));
    } else if (name == "time_literal") {
        time_literal(invocation.respond);
    } else if (name == "bench_report") {
        if (const auto* payload = std::get_if<nlohmann::json>(&invocation.payload))
            report = *payload;
        invocation.respond(Reply::success(nullptr));
        gtk_widget_destroy(GTK_WIDGET(window));
    } else {
        return false;
    }
    return true;
}

struct LiteralRun {
    Bench* bench;
    Responder respond;
    Clock::time_point start = Clock::now();
};

// Answers with the milliseconds from the call to its completion.
void Bench::time_literal(Responder respond) {
    auto* run = new LiteralRun{this, std::move(respond)};
    auto done = [](GObject* object, GAsyncResult* result, gpointer data) {
        auto* run = static_cast<LiteralRun*>(data);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - run->start).count();
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
        if (!value ||
            jsc_value_to_double(value) != static_cast<double>(run->bench->data_url.size())) {
            std::fprintf(stderr, "literal run failed: %s\n",
                         error ? error->message : "wrong length");
            run->bench->status = 1;
        }
        if (value)
            g_object_unref(value);
        if (error)
            g_error_free(error);
        run->respond(Reply::success(ms));
        delete run;
    };
    webkit_web_view_evaluate_javascript(view, literal_script.data(),
                                        static_cast<gssize>(literal_script.size()), nullptr,
                                        nullptr, nullptr, done, run);
}

void Bench::print() const {
    for (const auto& error : report.value("errors", nlohmann::json::array()))
        std::printf("page error: %s\n", error.dump().c_str());
    auto small = numbers(report.value("small_ms", nlohmann::json()));
    auto big = numbers(report.value("big_ms", nlohmann::json()));
    auto upload = numbers(report.value("upload_ms", nlohmann::json()));
    double small_median = median(small), big_median = median(big);
    auto literal_ms = numbers(report.value("literal_ms", nlohmann::json()));
    double literal_median = median(literal_ms);
    auto list = [](const std::vector<double>& xs) {
        std::string text;
        for (double x : xs)
            text += (text.empty() ? "" : " ") + std::to_string(static_cast<long>(x + 0.5));
        return text;
    };
    std::printf("WebKitGTK %u.%u.%u\n", webkit_get_major_version(), webkit_get_minor_version(),
                webkit_get_micro_version());
    std::printf(
        "transport: script messages with reply; replies above %zu KiB in parts of %zu KiB\n",
        shell::kInlineReplyLimit / 1024, shell::kReplyPartSize / 1024);
    std::printf("small round trip (get_engine_status): median %.3f ms per call "
                "(20 batches of 10 sequential calls)\n",
                small_median);
    std::printf("30 MiB data URL reply, invoke to resolved string: median %.0f ms [%s]\n",
                big_median, list(big).c_str());
    std::printf("30 MiB literal through evaluate_javascript: median %.0f ms [%s]\n", literal_median,
                list(literal_ms).c_str());
    std::printf("30 MiB argument, invoke to reply: median %.0f ms [%s]\n", median(upload),
                list(upload).c_str());
    if (big_median > 0)
        std::printf("reply vs literal: %.1fx faster\n", literal_median / big_median);
    std::printf("goal small < 1 ms: %s\n", small_median < 1.0 ? "met" : "MISSED");
    std::printf("goal reply at least 2x faster than literal: %s\n",
                big_median > 0 && literal_median >= 2 * big_median ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    Bench bench;
    shell::AppBuilder builder;
    builder.invoke_handler(
        [&bench](AppHandle& app, Invocation& invocation) { return bench.handle(app, invocation); });
    builder.page_source([](std::string_view) -> Result<assets::ServedAsset> {
        return assets::ServedAsset{
            "text/html", {bench::kBenchPage.begin(), bench::kBenchPage.end()}, "/index.html"};
    });
    builder.on_window_created([&bench](shell::MainWindow& window) {
        bench.view = window.view();
        bench.window = window.window();
    });
    builder.run(AppContext{}, shell::ShellOptions{});
    bench.print();
    return bench.status;
}

// Times the bridge in the real window with the real dispatcher and command bodies: the small
// round trip, a 30 MiB data URL reply against the same 30 MiB as a string literal through
// webkit_web_view_evaluate_javascript in a warm page, a 30 MiB argument, the longest main-loop
// stall while get_history (100 items of 1 MiB) and get_available_models (20 previews of 2 MiB) are
// answered, and the rate at which engine messages emitted on a worker thread reach a page
// listener. Prints one line per figure with its goal; run under a display (run.sh).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <gtk/gtk.h>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.hpp"
#include "bench_fixtures.hpp"
#include "bench_page.hpp"
#include "bridge/reply_encoding.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "engine/state/engine_manager.hpp"
#include "main_loop_heartbeat.hpp"
#include "shell/app_builder.hpp"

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

std::vector<double> numbers(const nlohmann::json& array) {
    std::vector<double> xs;
    if (array.is_array())
        for (const auto& x : array)
            if (x.is_number())
                xs.push_back(x.get<double>());
    std::sort(xs.begin(), xs.end());
    return xs;
}

double median(const std::vector<double>& sorted) {
    return sorted.empty() ? 0 : sorted[sorted.size() / 2];
}

// "min a / median b / max c"
std::string spread(const std::vector<double>& sorted, const char* format = "%.0f") {
    if (sorted.empty())
        return "no figures";
    auto one = [format](double x) {
        char text[32];
        std::snprintf(text, sizeof text, format, x);
        return std::string(text);
    };
    return "min " + one(sorted.front()) + " / median " + one(median(sorted)) + " / max " +
           one(sorted.back());
}

const char* verdict(bool met) {
    return met ? "met" : "missed";
}

struct Bench {
    std::optional<bench::BenchFixtures> fixtures;
    EngineManager state;
    std::string data_url = make_data_url();
    std::string literal_script =
        "window.__bench_literal = \"" + data_url + "\"; window.__bench_literal.length";
    GtkWindow* window = nullptr;
    std::optional<bench::MainLoopHeartbeat> heartbeat;
    std::shared_ptr<nlohmann::json> prepared;
    nlohmann::json report;
    int status = 0;

    bool handle(AppHandle& app, Invocation& invocation);
    void time_literal(Responder respond);
    void print() const;
};

// A stream of engine messages as the relay emits them: a commentary line, then the message.
void emit_burst(AppHandle& app, int count) {
    for (int i = 0; i < count; ++i) {
        app.emit("debug-log", "[Ombrevia Native] WS message: progress");
        nlohmann::ordered_json message = {
            {"type", "progress"},
            {"data",
             {{"value", i}, {"max", count}, {"prompt_id", "5f0c1d2e-bench"}, {"node", "3"}}}};
        app.emit("comfyui-ws-message", message);
    }
}

bool Bench::handle(AppHandle& app, Invocation& invocation) {
    const std::string& name = invocation.name;
    const auto* payload = std::get_if<nlohmann::json>(&invocation.payload);
    if (find_command(name)) {
        return dispatch_invoke(app, state, invocation);
    } else if (name == "bench_setup") {
        invocation.respond(Reply::success({{"root", fixtures->engine_root().string()},
                                           {"history_items", bench::kHistoryItems},
                                           {"history_item_bytes", bench::kHistoryItemBytes},
                                           {"models", bench::kModels}}));
    } else if (name == "ping") {
        invocation.respond(Reply::success(nullptr));
    } else if (name == "stall_reset") {
        // Beating only while stalls are measured, so that it weighs on no other figure.
        heartbeat.emplace();
        invocation.respond(Reply::success(nullptr));
    } else if (name == "stall_max") {
        invocation.respond(Reply::success(heartbeat ? heartbeat->longest_gap_ms() : -1.0));
        heartbeat.reset();
    } else if (name == "emit_burst") {
        int count = payload ? payload->value("count", 0) : 0;
        app.runtime().spawn([&app, count] { emit_burst(app, count); });
        invocation.respond(Reply::success(nullptr));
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
        std::size_t length = 0;
        if (payload && payload->contains("base64Data") && (*payload)["base64Data"].is_string())
            length = (*payload)["base64Data"].get_ref<const std::string&>().size();
        invocation.respond(Reply::success(length));
    } else if (name == "time_literal") {
        time_literal(invocation.respond);
    } else if (name == "bench_report") {
        if (payload)
            report = *payload;
        invocation.respond(Reply::success(nullptr));
        gtk_widget_destroy(GTK_WIDGET(window));
    } else {
        return false;
    }
    return true;
}

// The literal runs in a page of its own, new each round: in the bench's page its time moved
// between about 100 and 970 ms with what the earlier figures had left on the heap. The first
// script of a new page also pays for that page's start, so a second run there is timed too.
struct LiteralRun {
    Bench* bench;
    Responder respond;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    gulong loaded = 0;
    Clock::time_point start{};
    std::vector<double> ms{};

    void evaluate();
    void evaluated(double taken);
};

void LiteralRun::evaluate() {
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
        run->evaluated(ms);
    };
    start = Clock::now();
    webkit_web_view_evaluate_javascript(view, bench->literal_script.data(),
                                        static_cast<gssize>(bench->literal_script.size()), nullptr,
                                        nullptr, nullptr, done, this);
}

void LiteralRun::evaluated(double taken) {
    ms.push_back(taken);
    if (ms.size() < 2) {
        evaluate();
        return;
    }
    gtk_widget_destroy(window);
    respond(Reply::success({{"first_ms", ms[0]}, {"again_ms", ms[1]}}));
    delete this;
}

// Answers with the milliseconds from the call to its completion, the first and the second time
// in a fresh page, once that page has loaded.
void Bench::time_literal(Responder respond) {
    auto* run = new LiteralRun{this, std::move(respond)};
    run->window = gtk_offscreen_window_new();
    run->view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(run->window), GTK_WIDGET(run->view));
    gtk_widget_show_all(run->window);
    auto on_load = [](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* run = static_cast<LiteralRun*>(data);
        if (event != WEBKIT_LOAD_FINISHED)
            return;
        g_signal_handler_disconnect(view, run->loaded);
        run->evaluate();
    };
    run->loaded = g_signal_connect(run->view, "load-changed", G_CALLBACK(+on_load), run);
    webkit_web_view_load_html(run->view, "<!doctype html><title>literal</title>", "about:blank");
}

void print_stalls(const char* what, const nlohmann::json& figures) {
    auto stall = numbers(figures.value("stall_ms", nlohmann::json()));
    auto call = numbers(figures.value("call_ms", nlohmann::json()));
    std::printf("%s, longest main-loop stall: %s ms over %zu runs (whole call %s ms); "
                "goal < 50 ms: %s\n",
                what, spread(stall).c_str(), stall.size(), spread(call).c_str(),
                verdict(!stall.empty() && stall.back() < 50));
}

void Bench::print() const {
    for (const auto& error : report.value("errors", nlohmann::json::array()))
        std::printf("page error: %s\n", error.dump().c_str());
    if (!report.value("errors", nlohmann::json::array()).empty())
        std::printf("\n");
    auto small = numbers(report.value("small_ms", nlohmann::json()));
    auto ping = numbers(report.value("ping_ms", nlohmann::json()));
    auto big = numbers(report.value("big_ms", nlohmann::json()));
    auto literal = numbers(report.value("literal_ms", nlohmann::json()));
    auto literal_again = numbers(report.value("literal_again_ms", nlohmann::json()));
    auto upload = numbers(report.value("upload_ms", nlohmann::json()));
    auto burst = numbers(report.value("burst_ms", nlohmann::json()));
    // Judged against the literal's second run in its page: the first one also pays for the
    // fresh page's start, which flattered the reply by about twice.
    const double big_median = median(big), literal_median = median(literal_again);

    std::printf("WebKitGTK %u.%u.%u; replies above %zu KiB in parts of %zu KiB\n",
                webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version(),
                shell::kInlineReplyLimit / 1024, shell::kReplyPartSize / 1024);
    std::printf("small round trip (get_engine_status, real dispatcher): %s ms per call over 20 "
                "batches of 50; goal median < 0.5 ms: %s\n",
                spread(small, "%.3f").c_str(), verdict(!small.empty() && median(small) < 0.5));
    std::printf("small round trip of a stand-in answered where the message arrives (the main "
                "thread): %s ms per call; for comparison, no goal\n",
                spread(ping, "%.3f").c_str());
    std::printf("30 MiB data URL reply, invoke to resolved string: %s ms; the same 30 MiB as a "
                "literal through evaluate_javascript in a warm page (its second script) %s ms "
                "(the page's first script %s ms); %.2fx faster than the warm literal; goal >= 3x "
                "faster: %s\n",
                spread(big).c_str(), spread(literal_again).c_str(), spread(literal).c_str(),
                big_median > 0 ? literal_median / big_median : 0.0,
                verdict(big_median > 0 && literal_median >= 3 * big_median));
    std::printf("30 MiB argument, invoke to reply: %s ms; no goal\n", spread(upload).c_str());
    auto idle = numbers(report.value("idle_ms", nlohmann::json()));
    std::printf("idle main loop for 1 s, longest gap: %s ms over %zu runs; the machine's own "
                "noise, no goal\n",
                spread(idle).c_str(), idle.size());
    print_stalls("get_history (100 items of 1 MiB)", report.value("history", nlohmann::json()));
    print_stalls("get_available_models (20 previews of 2 MiB)",
                 report.value("models", nlohmann::json()));
    const double count = report.value("burst_count", 0.0);
    std::vector<double> rates;
    for (double ms : burst)
        rates.push_back(ms > 0 ? count * 1000.0 / ms : 0);
    std::sort(rates.begin(), rates.end());
    std::printf("engine messages (a debug-log and a comfyui-ws-message event each) from a worker "
                "thread to a page listener: %s msg/s over %zu runs of %.0f; goal >= 50000 msg/s: "
                "%s\n",
                spread(rates).c_str(), rates.size(), count,
                verdict(!rates.empty() && rates.front() >= 50000));
}

} // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    Bench bench;
    auto fixtures = bench::BenchFixtures::make();
    if (!fixtures) {
        std::fprintf(stderr, "cannot lay out the benchmark's files: %s\n",
                     fixtures.error().c_str());
        return 1;
    }
    bench.fixtures.emplace(std::move(*fixtures));
    shell::AppBuilder builder;
    // Wired as the application wires the dispatcher.
    builder.invoke_handler(
        [&bench](AppHandle& app, Invocation& invocation) { return bench.handle(app, invocation); },
        is_inline_command);
    builder.page_source([](std::string_view) -> Result<assets::ServedAsset> {
        return assets::ServedAsset{
            "text/html", {bench::kBenchPage.begin(), bench::kBenchPage.end()}, "/index.html"};
    });
    builder.on_window_created(
        [&bench](shell::MainWindow& window) { bench.window = window.window(); });
    builder.run(AppContext{}, shell::ShellOptions{});
    bench.print();
    return bench.status;
}

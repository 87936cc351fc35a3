// Figures for the client's heavy paths, each beside its comparison:
//   Base64 of 50 MiB: the table-driven encoder against a plain one-byte-at-a-time encoder;
//   get_latest_output of a 50 MiB file: time and peak memory (measured in a fresh process);
//   save_to_history onto 100 entries of 1 MiB data URLs, beside Python's json load + dump.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/support/measure_line.hpp"
#include "engine/client/output_files.hpp"
#include "engine/state/engine_manager.hpp"
#include "history/history_file_writer.hpp"
#include "history/history_store.hpp"
#include "support/recording_app.hpp"
#include "support/temp_folder.hpp"
#include "text/base64.hpp"

using namespace ombrevia;
namespace fs = std::filesystem;

namespace {

// Bytes in one mebibyte, used both for sizing inputs and for turning file sizes into MiB.
constexpr std::size_t kMiB = 1 << 20;

double seconds_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times the work the given number of times and returns each run's wall time in milliseconds, in
// run order.
std::vector<double> runs_ms(int runs, const std::function<void()>& work) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i)
        ms.push_back(seconds_of(work) * 1e3);
    return ms;
}

// The fixed seed gives every run and every process the same bytes. Bytes are filled eight at a
// time, so a tail shorter than eight stays zero; 50 MiB and 786400 are both multiples of eight, so
// they have no tail.
std::string random_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const auto v = random();
        std::memcpy(bytes.data() + i, &v, 8);
    }
    return bytes;
}

// Writes standard Base64 with '=' padding and no terminator, so out must already hold 4 * ceil(n /
// 3) bytes. This is the byte-at-a-time reference that the table-driven encoder is checked against.
void plain_encode(const std::string& bytes, char* out) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        *out++ = a[in[i] >> 2];
        *out++ = a[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
        *out++ = a[((in[i + 1] & 15) << 2) | (in[i + 2] >> 6)];
        *out++ = a[in[i + 2] & 63];
    }
    // After the whole groups of three, zero, one or two bytes remain. One byte gives two symbols
    // and "==", and two bytes give three symbols and "=".
    if (bytes.size() - i == 1) {
        *out++ = a[in[i] >> 2];
        *out++ = a[(in[i] & 3) << 4];
        *out++ = '=';
        *out++ = '=';
    } else if (bytes.size() - i == 2) {
        *out++ = a[in[i] >> 2];
        *out++ = a[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
        *out++ = a[(in[i + 1] & 15) << 2];
        *out++ = '=';
    }
}

// Returns the number after key in /proc/self/status, which is in KiB there. strtoul skips the
// spaces and stops at " kB". It returns 0 when no line starts with key.
std::size_t status_kib(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(key))
            return std::strtoul(line.c_str() + std::strlen(key), nullptr, 10);
    return 0;
}

void bench_base64() {
    const std::string bytes = random_bytes(50 * kMiB);
    // Both buffers have the same size and are allocated before timing, so the runs measure only
    // encoding, and comparing the strings compares the whole output.
    std::string out(base64_encoded_size(bytes.size()), '\0');
    std::string reference(out.size(), '\0');
    const double gb = static_cast<double>(bytes.size()) / 1e9;
    // Turns each run's milliseconds into GB/s. For example, 50 MiB is 0.0524 GB, so a run of 20 ms
    // gives 2.62 GB/s.
    const auto rate = [gb](std::vector<double> ms) {
        for (auto& v : ms)
            v = gb / (v / 1e3);
        return ms;
    };
    const auto table = rate(runs_ms(5, [&] { base64_encode_to(bytes, out.data()); }));
    const auto plain = rate(runs_ms(5, [&] { plain_encode(bytes, reference.data()); }));
    bench::print_measure("Base64 of 50 MiB, table-driven encoder (5 runs)",
                         bench::spread(table, "GB/s", 2),
                         "a plain one-byte-at-a-time encoder " + bench::spread(plain, "GB/s", 2) +
                             ", same output: " + (out == reference ? "yes" : "NO"),
                         "report only");
}

// Runs in a process of its own so that its peak resident size is its own.
int latest_output_child(const char* root) {
    EngineManager state;
    state.comfyui_path->value = root;
    const std::size_t file_bytes = fs::file_size(fs::path(root) / "output" / "video_00001.mp4");
    std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak to the current size
    // Resident size right after the reset; the growth below is measured from here.
    const std::size_t before = status_kib("VmRSS:");
    std::size_t url_size = 0;
    const double time = seconds_of([&] { url_size = get_latest_output(state, "video")->size(); });
    const std::size_t peak = status_kib("VmHWM:");
    // Peak growth in bytes, which is turned into a multiple of the file size. A 50 MiB file whose
    // call raises the peak by 100 MiB gives 2.0.
    const double extra = static_cast<double>(peak - before) * 1024.0;
    // This line is the child's only output. bench_latest_output reads it back as milliseconds,
    // ratio and data URL size.
    std::printf("%.1f %.3f %zu\n", time * 1e3, extra / static_cast<double>(file_bytes), url_size);
    return 0;
}

void bench_latest_output(const char* self) {
    test::TempFolder root;
    test::write_file(root / "output" / "video_00001.mp4", random_bytes(50 * kMiB));
    // Runs this same executable again, in child mode, through the shell that popen starts.
    const std::string command =
        std::string("'") + self + "' --latest-output-child '" + root.path().string() + "'";
    std::vector<double> times, ratios;
    std::size_t url_size = 0;
    // Seven fresh children, so no run inherits another's peak. A child that fails or prints an
    // unreadable line ends the whole measurement with no figures.
    for (int i = 0; i < 7; ++i) {
        FILE* child = ::popen(command.c_str(), "r");
        double time = 0, ratio = 0;
        if (child == nullptr || std::fscanf(child, "%lf %lf %zu", &time, &ratio, &url_size) != 3) {
            std::printf("get_latest_output run failed\n");
            return;
        }
        ::pclose(child);
        times.push_back(time);
        ratios.push_back(ratio);
    }
    const double median = bench::median_of(times);
    bench::print_measure("get_latest_output of a 50 MiB file (7 fresh processes)",
                         bench::spread(times, "ms"),
                         "data URL of " + std::to_string(url_size) + " bytes",
                         std::string("goal < 150 ms (median): ") + bench::verdict(median < 150));
    bench::print_measure(
        "get_latest_output, peak memory growth over the file size", bench::spread(ratios, "x", 2),
        "", std::string("goal < 2.5 x (max): ") + bench::verdict(bench::max_of(ratios) < 2.5));
}

void bench_history() {
    test::TempFolder folder;
    test::RecordingApp app(folder.path());
    std::vector<HistoryItem> items;
    // 786400 bytes encode to 1048536 characters. With the 22-character prefix, that gives a data
    // URL just under 1 MiB.
    const std::string media = "data:image/png;base64," + base64_encode(random_bytes(786400));
    for (int i = 0; i < 100; ++i) {
        HistoryItem item;
        item.id = "prompt-" + std::to_string(i);
        item.prompt = "a lighthouse at dusk, 日本語";
        item.timestamp = 1733000000000 + static_cast<std::uint64_t>(i);
        item.width = 1024;
        item.height = 1024;
        item.image_url = media;
        items.push_back(std::move(item));
    }
    const fs::path file = folder / "history.json";
    // The 100 entries are written straight to disk as the starting history file, so each save has
    // to take in the whole file.
    test::write_file(file, history_file_text(items));
    const double file_mib = static_cast<double>(fs::file_size(file)) / kMiB;

    // A copy of the first entry under a new id, carrying the same data URL of almost 1 MiB.
    HistoryItem fresh = items.front();
    fresh.id = "new";
    const auto save = runs_ms(5, [&] {
        if (!save_to_history(app, fresh).ok())
            std::printf("save_to_history failed\n");
    });
    const auto read = runs_ms(5, [&] { (void)get_history(app); });
    // Python reads the history file as the saves left it and writes an indented copy to py.json,
    // so history.json itself is not touched.
    const std::string python = "python3 -c \"import json; d = json.load(open('" + file.string() +
                               "', encoding='utf-8')); open('" + (folder / "py.json").string() +
                               "', 'w', encoding='utf-8').write(json.dumps(d, indent=2, "
                               "ensure_ascii=False))\"";
    // Each run includes starting python3 itself.
    const auto py = runs_ms(3, [&] {
        if (std::system(python.c_str()) != 0)
            std::printf("python3 failed\n");
    });
    char name[120];
    std::snprintf(name, sizeof name,
                  "save_to_history onto 100 x 1 MiB data URLs (%.0f MiB file, 5 runs)", file_mib);
    bench::print_measure(name, bench::spread(save, "ms"),
                         "python3 json load + dump of the file " + bench::spread(py, "ms"),
                         std::string("goal < 500 ms (median): ") +
                             bench::verdict(bench::median_of(save) < 500));
    bench::print_measure("get_history of the same file (5 runs)", bench::spread(read, "ms"), "",
                         "report only");
}

} // namespace

// The child mode is checked first so that a child prints nothing but its one line.
int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--latest-output-child")
        return latest_output_child(argv[2]);
    // Line buffering makes each measure line appear as soon as it is printed, even when stdout is
    // a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bench_base64();
    // argv[0] names this binary for the children that the benchmark starts.
    bench_latest_output(argv[0]);
    bench_history();
    return 0;
}

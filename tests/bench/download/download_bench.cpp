// Downloads the same large body with download_model and with curl -o, alternately, into the same
// folder, and prints throughput beside curl's, peak memory and the number of progress events.
// download_model flushes its file to the disk before it names it, so curl's file is flushed too
// before its clock stops: both pay for the same durability.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/app_handle.hpp"
#include "bench/support/measure_line.hpp"
#include "engine/models/model_download.hpp"
#include "engine/state/engine_manager.hpp"
#include "platform/process_spawn.hpp"
#include "support/download_server.hpp"

using namespace ombrevia;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Counts the events emitted during one download and keeps none of them, so holding events adds
// nothing to the memory peak. It has no app data folder.
class CountingApp : public AppHandle {
  public:
    void emit(const std::string&, const nlohmann::ordered_json&) override { ++events; }
    Result<fs::path> app_data_dir() const override { return Err{"none"}; }
    Runtime& runtime() override { return runtime_; }
    std::atomic<int> events{0};

  private:
    Runtime runtime_{1};
};

// Resident-set high-water mark of this process in KiB, reset by reset_peak().
long peak_kib() {
    // Returns -1 when the VmHWM line is not found. stol skips the spaces after the key and stops
    // at " kB".
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}
// On Linux, writing "5" to clear_refs sets the high-water mark back to the current resident size,
// so peak_kib then reports only later growth.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Opens the file anew and calls fdatasync on it. It returns false if the open or the sync fails.
bool flushed(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool done = ::fdatasync(fd) == 0;
    ::close(fd);
    return done;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    // Optional arguments: the folder to download into (default: the system temp folder) and the
    // body size in MiB (default: 1024).
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const std::uint64_t mib = argc > 2 ? std::stoull(argv[2]) : 1024;
    // MiB to bytes: 1024 << 20 is 1 GiB.
    const std::uint64_t size = mib << 20;
    const int rounds = 5;

    test::DownloadServer server;
    const std::string url = server.url("/file?size=" + std::to_string(size));
    // The process id in the folder name keeps runs that happen at the same time apart.
    const fs::path root = folder / ("omb-download-bench-" + std::to_string(::getpid()));
    const fs::path target = root / "ComfyUI" / "models" / "checkpoints" / "bench.safetensors";
    const fs::path curl_target = root / "curl.bin";
    EngineManager state;
    state.comfyui_path->value = root.string();

    // A body a sixteenth the size first: the peak must not grow with the size.
    long small_peak = 0;
    {
        CountingApp app;
        reset_peak();
        const long before = peak_kib();
        const std::string small = server.url("/file?size=" + std::to_string(size / 16));
        if (!download_model(app, state, {1, small, "small.safetensors", std::nullopt})) {
            std::fprintf(stderr, "download_model failed\n");
            return 1;
        }
        // Growth above the level right after the reset. The min keeps the figure from going
        // negative; for example, 10000 KiB before and 14000 KiB after gives 4000 KiB.
        small_peak = peak_kib() - std::min(before, peak_kib());
    }

    std::vector<double> ours, theirs;
    long our_peak = 0;
    int events = 0;
    for (int round = 0; round < rounds; ++round) {
        std::error_code ec;
        // Removes the last round's file so that every round downloads the whole body again.
        fs::remove(target, ec);
        CountingApp app;
        reset_peak();
        const long before = peak_kib();
        auto start = Clock::now();
        auto done = download_model(app, state, {1, url, "bench.safetensors", std::nullopt});
        const double ours_s = seconds_since(start);
        // Only the largest growth over all rounds is kept for the goal.
        our_peak = std::max(our_peak, peak_kib() - std::min(before, peak_kib()));
        if (!done) {
            std::fprintf(stderr, "download_model failed: %s\n", done.error().c_str());
            return 1;
        }
        // Only the last round's count is reported; each round starts a new CountingApp at zero.
        events = app.events;
        // MiB/s; for example, 1 GiB in 2 s gives 512 MiB/s.
        ours.push_back(static_cast<double>(size) / ours_s / (1 << 20));

        fs::remove(curl_target, ec);
        platform::SpawnRequest curl;
        curl.program = "curl";
        curl.args = {"-s", "-o", curl_target.string(), url};
        start = Clock::now();
        auto run = platform::run_captured(curl);
        if (!run || run->wait_status != 0 || !flushed(curl_target)) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        const double curl_s = seconds_since(start);
        theirs.push_back(static_cast<double>(size) / curl_s / (1 << 20));
    }
    std::error_code ec;
    // Removes the whole root, with both files in it; any error is ignored.
    fs::remove_all(root, ec);

    char name[160], goal[160];
    // A ratio of the medians; for example, 900 MiB/s against 1000 MiB/s gives 0.90, which just
    // meets the goal.
    const double ratio = bench::median_of(ours) / bench::median_of(theirs);
    std::snprintf(name, sizeof name,
                  "download_model of a %llu MiB body from a local server (%d rounds)",
                  static_cast<unsigned long long>(mib), rounds);
    std::snprintf(goal, sizeof goal, "goal >= 0.90 of curl's (medians): %s (%.2f)",
                  bench::verdict(ratio >= 0.90), ratio);
    bench::print_measure(name, bench::spread(ours, "MiB/s", 0),
                         "curl -o of the same address, then fdatasync of its file " +
                             bench::spread(theirs, "MiB/s", 0),
                         goal);
    // A sixteenth of the body may cost a little less; the whole of it must not cost more.
    const double small_mib = small_peak / 1024.0;
    const double our_mib = our_peak / 1024.0;
    std::snprintf(name, sizeof name, "peak memory growth during a download of %llu MiB",
                  static_cast<unsigned long long>(mib));
    char beside[160];
    std::snprintf(beside, sizeof beside, "%.1f MiB for a %llu MiB body; process peak %.1f MiB",
                  small_mib, static_cast<unsigned long long>(mib / 16), peak_kib() / 1024.0);
    std::snprintf(goal, sizeof goal, "goal < 64 MiB, not growing with the size: %s",
                  bench::verdict(our_mib < 64 && our_mib <= small_mib + 8));
    char figure[40];
    std::snprintf(figure, sizeof figure, "%.1f MiB (the largest of %d rounds)", our_mib, rounds);
    bench::print_measure(name, figure, beside, goal);
    bench::print_measure("progress events of one download", std::to_string(events) + " events", "",
                         "report only (the thinned ones, then the final one)");
    return 0;
}

// Downloads the same large body with download_model and with curl -o, alternately, and prints
// throughput, peak memory and the number of progress events.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine_manager.hpp"
#include "engine/model_download.hpp"
#include "lib/app_handle.hpp"
#include "platform/process_spawn.hpp"
#include "support/download_server.hpp"

using namespace ombrevia;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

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
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const std::uint64_t mib = argc > 2 ? std::stoull(argv[2]) : 1024;
    const std::uint64_t size = mib << 20;
    const int rounds = 5;

    test::DownloadServer server;
    const std::string url = server.url("/file?size=" + std::to_string(size));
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
        small_peak = peak_kib() - std::min(before, peak_kib());
    }

    std::printf("body %llu MiB from %s into %s, %d rounds each\n",
                static_cast<unsigned long long>(mib), url.c_str(), folder.c_str(), rounds);
    std::vector<double> ours, theirs;
    long our_peak = 0;
    int events = 0;
    for (int round = 0; round < rounds; ++round) {
        std::error_code ec;
        fs::remove(target, ec);
        CountingApp app;
        reset_peak();
        const long before = peak_kib();
        auto start = Clock::now();
        auto done = download_model(app, state, {1, url, "bench.safetensors", std::nullopt});
        const double ours_s = seconds_since(start);
        our_peak = std::max(our_peak, peak_kib() - std::min(before, peak_kib()));
        if (!done) {
            std::fprintf(stderr, "download_model failed: %s\n", done.error().c_str());
            return 1;
        }
        events = app.events;
        ours.push_back(static_cast<double>(size) / ours_s / (1 << 20));

        fs::remove(curl_target, ec);
        platform::SpawnRequest curl;
        curl.program = "curl";
        curl.args = {"-s", "-o", curl_target.string(), url};
        start = Clock::now();
        auto run = platform::run_captured(curl);
        const double curl_s = seconds_since(start);
        if (!run || run->wait_status != 0) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        theirs.push_back(static_cast<double>(size) / curl_s / (1 << 20));
        std::printf("round %d: download_model %.0f MiB/s, curl -o %.0f MiB/s\n", round + 1,
                    ours.back(), theirs.back());
    }
    std::error_code ec;
    fs::remove_all(root, ec);

    std::printf(
        "median: download_model %.0f MiB/s, curl -o %.0f MiB/s, ratio %.2f (goal >= 0.90)\n",
        median(ours), median(theirs), median(ours) / median(theirs));
    std::printf("progress events: %d (the thinned ones, then the final one)\n", events);
    std::printf("peak memory growth during a download: %.1f MiB for %llu MiB, %.1f MiB for "
                "%llu MiB (goal < 64 MiB, not growing with the size); process peak %.1f MiB\n",
                small_peak / 1024.0, static_cast<unsigned long long>(mib / 16), our_peak / 1024.0,
                static_cast<unsigned long long>(mib), peak_kib() / 1024.0);
    return 0;
}

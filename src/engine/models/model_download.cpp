#include "engine/models/model_download.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "base/app_handle.hpp"
#include "base/event_names.hpp"
#include "engine/models/download_progress.hpp"
#include "engine/state/engine_manager.hpp"
#include "engine/state/mock_switch.hpp"
#include "files/partial_file.hpp"
#include "files/partial_sweep.hpp"
#include "platform/file_in_folder.hpp"
#include "platform/os_error.hpp"
#include "text/path_component.hpp"

namespace ombrevia {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTooSmallText =
    "Downloaded file is too small to be a model. Please try again or use another link.";

constexpr std::uint64_t kMockTotal = 104'857'600;
constexpr int kMockSteps = 5;
constexpr auto kMockPause = std::chrono::milliseconds(100);

void announce(AppHandle& app, const DownloadProgress& progress) {
    app.emit(std::string(events::kDownloadProgress), to_json(progress));
}

// Something non-empty at the target counts as downloaded. A folder's size counts as 0, as on
// Windows, so a folder never passes for a model.
std::optional<std::uint64_t> existing_size(const fs::path& target) {
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0 || S_ISDIR(info.st_mode) || info.st_size <= 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

void pretend_download(AppHandle& app, std::int32_t model_id, const fs::path& folder,
                      const std::string& name) {
    for (int k = 1; k <= kMockSteps; ++k) {
        announce(app, {model_id, kMockTotal, kMockTotal / kMockSteps * k, 20.0f * k});
        std::this_thread::sleep_for(kMockPause);
    }
    (void)platform::write_file_in_folder(folder, name, "");
}

// The file, the piece count and the events of one real download.
struct Receiving {
    AppHandle& app;
    std::int32_t model_id;
    const fs::path& target;
    PartialFiles& live;
    std::optional<PartialFile> file;
    ProgressThinner thinner{0};

    Result<void> begin(std::uint64_t total) {
        struct stat info {};
        if (::stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return Err{platform::os_error_text(EISDIR)};
        auto created = PartialFile::create_beside(target, live);
        if (!created)
            return Err{created.error()};
        file.emplace(std::move(*created));
        thinner = ProgressThinner(total);
        return {};
    }

    Result<void> block(std::string_view bytes) {
        if (auto written = file->append(bytes); !written)
            return written;
        if (auto p = thinner.add(bytes.size()))
            announce(app, {model_id, thinner.total(), thinner.downloaded(), *p});
        return {};
    }
};

} // namespace

Result<void> download_model(AppHandle& app, EngineManager& state, const ModelDownload& download,
                            const DownloadLimits& limits) {
    const auto root = engine_root(state);
    if (!root)
        return Err{root.error()};
    if (names_no_path(root->path().native()))
        return Err{std::string(kNulInPathText)};
    if (auto plain = check_plain_file_name(download.file_name); !plain)
        return plain;
    if (download.sub_folder) {
        if (auto relative = check_relative_folder(*download.sub_folder); !relative)
            return relative;
    }

    const fs::path folder =
        root->models() / (download.sub_folder ? *download.sub_folder : "checkpoints");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return Err{platform::os_error_text(ec.value())};
    const fs::path target = folder / download.file_name;

    if (const auto size = existing_size(target)) {
        announce(app, {download.model_id, *size, *size, 100.0f});
        return {};
    }
    if (is_mock_mode()) {
        pretend_download(app, download.model_id, folder, download.file_name);
        return {};
    }

    // What a killed run left beside this target (or beside others in its folder) goes first.
    sweep_partial_files(folder);
    Receiving receiving{app, download.model_id, target, *state.partial_files, std::nullopt};
    BodyReceiver receiver{[&](std::uint64_t total) { return receiving.begin(total); },
                          [&](std::string_view bytes) { return receiving.block(bytes); }};
    // Once the body began, the download stands in for the target: an empty file that was there
    // goes with a failure too, as the file it would have been truncated to. Only while it is
    // still empty, so a model another download finished meanwhile stays.
    const auto failed = [&](Result<void> failure) {
        struct stat info {};
        if (receiving.file && ::lstat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            info.st_size == 0)
            ::unlink(target.c_str());
        return failure;
    };
    if (auto streamed = stream_download(download.url, {.limits = limits}, receiver); !streamed)
        return failed(std::move(streamed)); // the partial file, if any, goes with receiving
    const auto size = receiving.file->size();
    if (!size)
        return failed(Err{size.error()});
    if (*size < kSmallestModelSize)
        return failed(Err{std::string(kTooSmallText)});
    if (auto committed = receiving.file->commit(); !committed)
        return failed(std::move(committed));
    const std::uint64_t total = receiving.thinner.total();
    announce(app, {download.model_id, total, total, 100.0f});
    return {};
}

} // namespace ombrevia

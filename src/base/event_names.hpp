#pragma once
// The names of the events that pass between the back end and the page, each written once, here;
// the page's tests read this file to check that its event map names the same ones.
#include <string_view>

namespace ombrevia::events {

inline constexpr std::string_view kEngineStatusChanged = "engine-status-changed";
inline constexpr std::string_view kEngineStdout = "engine-stdout";
inline constexpr std::string_view kEngineStderr = "engine-stderr";
inline constexpr std::string_view kDebugLog = "debug-log";
inline constexpr std::string_view kComfyuiWsMessage = "comfyui-ws-message";
inline constexpr std::string_view kDownloadProgress = "download-progress";
// The page's own: it sends the engine's progress through the event plug-in, which hands it to
// the page's listeners.
inline constexpr std::string_view kEngineProgress = "engine-progress";

} // namespace ombrevia::events

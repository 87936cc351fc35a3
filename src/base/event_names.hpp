#pragma once
// The names of the events the back end sends to the page, each written once, here; the page's
// tests read this file to check that they listen for the same names.
#include <string_view>

namespace ombrevia::events {

inline constexpr std::string_view kEngineStatusChanged = "engine-status-changed";
inline constexpr std::string_view kEngineStdout = "engine-stdout";
inline constexpr std::string_view kEngineStderr = "engine-stderr";
inline constexpr std::string_view kDebugLog = "debug-log";
inline constexpr std::string_view kComfyuiWsMessage = "comfyui-ws-message";
inline constexpr std::string_view kDownloadProgress = "download-progress";

} // namespace ombrevia::events

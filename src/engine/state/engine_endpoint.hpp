#pragma once
#include <cstdint>
#include <string_view>

namespace ombrevia {

// The engine is reached on loopback at a fixed port; there is no setting.
inline constexpr std::string_view kEngineHost = "127.0.0.1";
inline constexpr std::uint16_t kEnginePort = 8188;

} // namespace ombrevia

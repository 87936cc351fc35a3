#pragma once
// How much the program takes whole from the engine. A broken or hostile engine can send
// anything; each bound is far above what a real engine sends and far below what would exhaust
// the machine, and a larger answer is refused, not cut.
#include <cstddef>
#include <string>

namespace ombrevia {

inline constexpr std::size_t kMebibyte = std::size_t{1} << 20;

// JSON answers (/prompt, /history, /object_info): real ones are kilobytes, /object_info with
// many extensions a few megabytes. They are checked as text and passed on without being built
// into a value (which takes up to sixteen times the text), so the answer and the page's copy of
// it are all there is.
inline constexpr std::size_t kEngineJsonLimit = 64 * kMebibyte;

// Media made into a data URL (/view bodies, output files read by the page): a long video is a
// few hundred megabytes. The bytes and their Base64 text (four thirds) are held together here,
// and the page holds the text again: about a gigabyte each at the bound.
inline constexpr std::size_t kEngineMediaLimit = 512 * kMebibyte;

// "64 MiB"; "1000 bytes" for a bound that is not whole mebibytes.
std::string mebibytes_text(std::size_t bytes);

} // namespace ombrevia

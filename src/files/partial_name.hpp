#pragma once
// The name a partial file goes by beside its target: ".{target name}.{16 hex}.part", hidden and
// never taken for a model by a folder listing, and recognisable by the sweep that removes the
// ones a killed run left.
#include <cstddef>
#include <string>
#include <string_view>

namespace ombrevia {

inline constexpr std::size_t kTagLength = 16;

// The target's name is cut at a code-point boundary when the whole would not fit in one
// file-name component (255 bytes), so any target name that fits has a partial name that fits.
// tag is kTagLength lower-case hex digits.
std::string partial_name(std::string_view target_name, std::string_view tag);

// True for any name partial_name can give, the shortened ones included.
bool is_partial_name(std::string_view name);

} // namespace ombrevia

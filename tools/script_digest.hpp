#pragma once
// The content-security-policy source for the page's one script bundle.
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "dist_files.hpp"

namespace ombrevia::embed {

// Standard, padded Base64 of the SHA-256 of bytes.
Result<std::string> sha256_base64(std::span<const unsigned char> bytes);

// "'sha256-<base64>'" of the one ".js" file below "assets/"; fails unless there is exactly one.
Result<std::string> script_digest(const std::vector<DistFile>& files);

} // namespace ombrevia::embed

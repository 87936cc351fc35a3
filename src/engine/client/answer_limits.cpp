/*
 * Formats a byte bound as whole mebibytes when it divides exactly, otherwise as a plain byte
 * count.
 */
#include "engine/client/answer_limits.hpp"

namespace ombrevia {

std::string mebibytes_text(std::size_t bytes) {
    if (bytes % kMebibyte != 0)
        return std::to_string(bytes) + " bytes";
    return std::to_string(bytes / kMebibyte) + " MiB";
}

} // namespace ombrevia

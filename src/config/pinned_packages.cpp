/*
 * Builds pip's exact-version requirement, e.g. "transformers==4.46.1".
 */
#include "config/pinned_packages.hpp"

namespace ombrevia {

std::string requirement(const PinnedPackage& package) {
    return std::string(package.name) + "==" + std::string(package.version);
}

} // namespace ombrevia

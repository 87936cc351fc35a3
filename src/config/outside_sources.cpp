/*
 * Builds download addresses and short forms from the pinned table of outside sources.
 */
#include "config/outside_sources.hpp"

namespace ombrevia {

std::string_view without_trailing_slashes(std::string_view repository) {
    // Strips every trailing slash: "a//" gives "a", and "/" gives an empty view.
    while (repository.ends_with('/'))
        repository.remove_suffix(1);
    return repository;
}

std::string short_commit(std::string_view commit) {
    // A commit shorter than seven characters is returned whole, because substr clamps the length.
    return std::string(commit.substr(0, 7));
}

std::string commit_archive_address(std::string_view repository, std::string_view commit) {
    return std::string(without_trailing_slashes(repository)) + "/archive/" + std::string(commit) +
           ".zip";
}

std::string engine_source_address() {
    // Joins the repository and the pinned commit as given, without stripping slashes.
    return std::string(kEngineSource.repository) + "/archive/" + std::string(kEngineSource.commit) +
           ".tar.gz";
}

std::string portable_release_folder() {
    return std::string(kPortableCpu.repository) + "/releases/download/" +
           std::string(kPortableCpu.tag) + "/";
}

} // namespace ombrevia

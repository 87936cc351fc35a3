#pragma once
// How the program ends when the shell cannot build or run the application: one line on
// standard error and the exit status of a fatal error.
#include <string>
#include <string_view>

namespace ombrevia {

inline constexpr int kShellStartFailureStatus = 101;

inline std::string shell_start_failure(std::string_view shell_error) {
    return "error while running the application: " + std::string(shell_error);
}

} // namespace ombrevia

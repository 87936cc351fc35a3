/*
 * Reads the arguments after the program name. Only --automation is accepted, any number of times;
 * the first other argument ends parsing with an error naming it.
 */
#include "startup/shell_options.hpp"

#include <string>
#include <string_view>

namespace ombrevia::shell {

Result<ShellOptions> parse_shell_options(int argc, char** argv) {
    ShellOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--automation")
            options.automation = true;
        else
            return Err{"unknown argument: " + std::string(arg)};
    }
    return options;
}

} // namespace ombrevia::shell

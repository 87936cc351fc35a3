/*
 * Splits the start text on white space, then rejoins the pieces that a double quote spans into one
 * argument.
 */
#include "engine/process/start_args.hpp"

#include "platform/unicode_text.hpp"

namespace ombrevia {

std::vector<std::string> start_arg_pieces(std::string_view args) {
    return platform::split_on_white_space(args);
}

std::vector<std::string> start_arguments(const std::vector<std::string>& pieces) {
    std::vector<std::string> args;
    std::string current;
    bool started = false, quoted = false;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            // Inside quotes, the white space between pieces comes back as one blank, so a quoted
            // run of several spaces shrinks to one.
            if (quoted) {
                current.push_back(' ');
            } else if (started) {
                args.push_back(std::move(current));
                current.clear();
                started = false;
            }
        }
        for (char c : pieces[i]) {
            if (c == '"')
                quoted = !quoted;
            else
                current.push_back(c);
            // This is set for a quote character too, so "" gives an empty argument; an unclosed
            // quote runs to the end.
            started = true;
        }
    }
    if (started)
        args.push_back(std::move(current));
    return args;
}

} // namespace ombrevia

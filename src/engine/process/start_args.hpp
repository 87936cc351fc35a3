#pragma once
// The user's engine start arguments.
#include <string>
#include <string_view>
#include <vector>

namespace ombrevia {

// The runs of characters that are not Unicode white space, in order.
std::vector<std::string> start_arg_pieces(std::string_view args);

// The arguments that the pieces, joined by one blank, make: a blank outside double quotes
// separates two arguments, the double quotes themselves are dropped, so "a b" stays one
// argument. Nothing else is special: no variable, escape or command ever takes effect.
std::vector<std::string> start_arguments(const std::vector<std::string>& pieces);

} // namespace ombrevia

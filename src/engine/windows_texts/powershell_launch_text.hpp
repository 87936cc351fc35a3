#pragma once
// The Windows build's engine launch: the third argument of "powershell -NoProfile -Command".
#include <string>
#include <vector>

namespace ombrevia {

// "& 'interpreter' arg ...": the interpreter always quoted, each argument quoted unless it is a
// plain word, so that no character of the user's can act as PowerShell syntax.
std::string powershell_launch_text(const std::vector<std::string>& argv);

} // namespace ombrevia

# The scripts that the shell injects into the page are .js files beside the code that injects
# them, so they read, diff and lint as scripts. The build carries each as a C++ constant.

# ombrevia_page_script(target script symbol): adds to target a generated source that defines
# `const std::string_view <symbol>` in ombrevia::shell, the script's text byte for byte. Editing
# the script runs the configuration again; the source is rewritten only when it changes.
function(ombrevia_page_script target script symbol)
  get_filename_component(_path "${script}" ABSOLUTE)
  get_filename_component(_stem "${script}" NAME_WE)
  file(RELATIVE_PATH _relative "${CMAKE_SOURCE_DIR}" "${_path}")
  file(READ "${_path}" _text)
  string(FIND "${_text}" ")ombrevia_js\"" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "${_relative} holds the end of its raw string literal: )ombrevia_js\"")
  endif()
  set(_source "// Made by the build from ${_relative}: edit the script, not this file.
#include <string_view>

namespace ombrevia::shell {

extern const std::string_view ${symbol};
const std::string_view ${symbol} = R\"ombrevia_js(${_text})ombrevia_js\";

} // namespace ombrevia::shell
")
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/page_scripts/${_stem}.cpp")
  set(_old "")
  if(EXISTS "${_out}")
    file(READ "${_out}" _old)
  endif()
  if(NOT _old STREQUAL _source)
    file(WRITE "${_out}" "${_source}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_path}")
  target_sources(${target} PRIVATE "${_out}")
endfunction()

# Builds the page (ui/) with Vite into this build folder's dist/, so that build folders side by
# side never embed each other's page; the stamp tells the embedder when to run again.
#
# A build that checks another folder's build (the sanitized one beside build/) embeds that
# folder's page instead: OMBREVIA_PAGE_FROM names the folder, whose page must be built first.
set(OMBREVIA_PAGE_FROM "" CACHE PATH "A build folder whose built page is embedded instead of building one")
if(OMBREVIA_PAGE_FROM)
  get_filename_component(_omb_page_from "${OMBREVIA_PAGE_FROM}" ABSOLUTE)
  set(OMB_DIST_DIR "${_omb_page_from}/dist")
  set(OMB_UI_STAMP "${_omb_page_from}/ui-build.stamp")
  if(NOT EXISTS "${OMB_UI_STAMP}")
    message(FATAL_ERROR "OMBREVIA_PAGE_FROM: ${_omb_page_from} has no built page; build it first")
  endif()
  return()
endif()
set(OMB_DIST_DIR "${CMAKE_BINARY_DIR}/dist")
set(OMB_UI_STAMP "${CMAKE_BINARY_DIR}/ui-build.stamp")
file(GLOB_RECURSE _omb_ui_sources CONFIGURE_DEPENDS
  "${CMAKE_SOURCE_DIR}/ui/src/*" "${CMAKE_SOURCE_DIR}/ui/public/*")
find_program(NPM_EXECUTABLE npm REQUIRED)
add_custom_command(
  OUTPUT "${OMB_UI_STAMP}"
  COMMAND "${NPM_EXECUTABLE}" run --silent build -- --outDir "${OMB_DIST_DIR}" --emptyOutDir
  COMMAND "${CMAKE_COMMAND}" -E touch "${OMB_UI_STAMP}"
  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/ui"
  DEPENDS ${_omb_ui_sources}
    "${CMAKE_SOURCE_DIR}/ui/index.html" "${CMAKE_SOURCE_DIR}/ui/package.json"
    "${CMAKE_SOURCE_DIR}/ui/vite.config.ts"
  COMMENT "Building the page"
  VERBATIM)
add_custom_target(web_page DEPENDS "${OMB_UI_STAMP}")

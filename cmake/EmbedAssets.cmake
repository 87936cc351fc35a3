# The embedded page: the run-time asset library, the build-time embed_assets tool, and the
# functions that turn a dist folder (or one file) into a linkable static library.
#
#   ombrevia_embed_assets(<target> DIST <dir> [DEPENDS <file-or-target>...])
#   ombrevia_embed_bytes(<target> FILE <file> SYMBOL <symbol>)
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
pkg_check_modules(OMBREVIA_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(OMBREVIA_BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

get_filename_component(_ombrevia_embed_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(_ombrevia_embed_warnings $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra>)

# With the pieces of the ground that the assets use: the core links this library, so it has
# them from here.
add_library(ombrevia_assets STATIC
    ${_ombrevia_embed_root}/src/base/mime_for_extension.cpp
    ${_ombrevia_embed_root}/src/base/utf8.cpp
    ${_ombrevia_embed_root}/src/assets/asset_server.cpp
    ${_ombrevia_embed_root}/src/assets/brotli_decode.cpp
    ${_ombrevia_embed_root}/src/assets/embedded_assets.cpp
    ${_ombrevia_embed_root}/src/assets/mime_sniff.cpp
    ${_ombrevia_embed_root}/src/assets/mime_type.cpp
    ${_ombrevia_embed_root}/src/assets/percent_decode.cpp
    ${_ombrevia_embed_root}/src/assets/perfect_hash.cpp)
target_include_directories(ombrevia_assets PUBLIC ${_ombrevia_embed_root}/src)
target_compile_features(ombrevia_assets PUBLIC cxx_std_20)
target_compile_options(ombrevia_assets PRIVATE ${_ombrevia_embed_warnings})
target_link_libraries(ombrevia_assets PRIVATE PkgConfig::OMBREVIA_BROTLIDEC)

# The tool's pieces, apart from main(), so that tests can use them.
add_library(embed_assets_lib STATIC
    ${_ombrevia_embed_root}/tools/asset_table.cpp
    ${_ombrevia_embed_root}/tools/brotli_encode.cpp
    ${_ombrevia_embed_root}/tools/cpp_literals.cpp
    ${_ombrevia_embed_root}/tools/dist_files.cpp
    ${_ombrevia_embed_root}/tools/generated_sources.cpp
    ${_ombrevia_embed_root}/tools/perfect_hash_builder.cpp
    ${_ombrevia_embed_root}/tools/script_digest.cpp
    ${_ombrevia_embed_root}/tools/write_if_changed.cpp)
target_include_directories(embed_assets_lib PUBLIC ${_ombrevia_embed_root}/tools)
target_compile_options(embed_assets_lib PRIVATE ${_ombrevia_embed_warnings})
target_link_libraries(embed_assets_lib
    PUBLIC ombrevia_assets
    PRIVATE PkgConfig::OMBREVIA_BROTLIENC OpenSSL::Crypto)

add_executable(embed_assets ${_ombrevia_embed_root}/tools/embed_assets.cpp)
target_compile_options(embed_assets PRIVATE ${_ombrevia_embed_warnings})
target_link_libraries(embed_assets PRIVATE embed_assets_lib)

# A static library <target> holding the table of DIST's files and defining
# ombrevia::assets::embedded_assets(). With DEPENDS (the stamp file that the page's build
# touches, and/or its target) the table is regenerated when those change; the files of DIST
# are then not dependencies themselves, since a rebuild of the page removes its old hashed
# names. Without DEPENDS (a fixed folder) it is regenerated when a file in DIST changes.
function(ombrevia_embed_assets target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIST" "DEPENDS")
    if(NOT arg_DIST)
        message(FATAL_ERROR "ombrevia_embed_assets(${target}): DIST is required")
    endif()
    get_filename_component(dist "${arg_DIST}" ABSOLUTE)
    if(arg_DEPENDS)
        set(inputs ${arg_DEPENDS})
    else()
        file(GLOB_RECURSE inputs CONFIGURE_DEPENDS "${dist}/*")
    endif()
    set(source ${CMAKE_BINARY_DIR}/generated/${target}.cpp)
    set(stamp ${CMAKE_BINARY_DIR}/generated/${target}.stamp)
    # The tool rewrites the source only when it changes; the stamp records that it ran.
    add_custom_command(
        OUTPUT ${stamp}
        BYPRODUCTS ${source}
        COMMAND embed_assets ${dist} ${source}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS embed_assets ${inputs}
        COMMENT "Embedding ${dist}"
        VERBATIM)
    add_library(${target} STATIC ${source} ${stamp})
    target_link_libraries(${target} PUBLIC ombrevia_assets)
endfunction()

# A static library <target> defining "extern const unsigned char SYMBOL[]" and
# "extern const std::size_t SYMBOL_size" (SYMBOL may be namespace-qualified) with FILE's bytes.
function(ombrevia_embed_bytes target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "FILE;SYMBOL" "")
    if(NOT arg_FILE OR NOT arg_SYMBOL)
        message(FATAL_ERROR "ombrevia_embed_bytes(${target}): FILE and SYMBOL are required")
    endif()
    get_filename_component(file "${arg_FILE}" ABSOLUTE)
    set(source ${CMAKE_BINARY_DIR}/generated/${target}.cpp)
    set(stamp ${CMAKE_BINARY_DIR}/generated/${target}.stamp)
    add_custom_command(
        OUTPUT ${stamp}
        BYPRODUCTS ${source}
        COMMAND embed_assets --bytes ${file} ${arg_SYMBOL} ${source}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS embed_assets ${file}
        COMMENT "Embedding ${file}"
        VERBATIM)
    add_library(${target} STATIC ${source} ${stamp})
endfunction()

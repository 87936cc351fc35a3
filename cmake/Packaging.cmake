# Install layout for a Linux desktop and the Debian package built from it, named and versioned
# from the application descriptor.
include(GNUInstallDirs)

install(TARGETS ombrevia RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${CMAKE_SOURCE_DIR}/packaging/${OMB_IDENTIFIER}.desktop"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")

configure_file("${CMAKE_SOURCE_DIR}/packaging/${OMB_IDENTIFIER}.metainfo.xml"
  "${CMAKE_BINARY_DIR}/packaging/${OMB_IDENTIFIER}.metainfo.xml" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/packaging/${OMB_IDENTIFIER}.metainfo.xml"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# The descriptor's bundle icons at the sizes they are drawn at; the vector source as scalable.
set(_omb_icon_sizes "32x32.png=32x32" "128x128.png=128x128" "128x128@2x.png=256x256")
foreach(_pair IN LISTS _omb_icon_sizes)
  string(REPLACE "=" ";" _pair "${_pair}")
  list(GET _pair 0 _file)
  list(GET _pair 1 _size)
  install(FILES "${CMAKE_SOURCE_DIR}/icons/${_file}"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}/apps"
    RENAME "${OMB_IDENTIFIER}.png")
endforeach()
install(FILES "${CMAKE_SOURCE_DIR}/icons/source.svg"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
  RENAME "${OMB_IDENTIFIER}.svg")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ombrevia)
set(CPACK_PACKAGE_VERSION "${OMB_VERSION}")
set(CPACK_PACKAGE_VENDOR "${OMB_PUBLISHER}")
set(CPACK_PACKAGE_CONTACT "${OMB_PUBLISHER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Generate images, music, speech and short videos on your own computer")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "/usr")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Found at run time rather than linked: the managed engine's environment and the adapter query;
# the web view's H.264 decoder, without which the engine's videos do not play; Japanese glyphs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "python3, python3-venv, pciutils, gstreamer1.0-libav, fonts-noto-cjk")
# Debug information stays in the build folder; the package carries a stripped program.
set(CPACK_STRIP_FILES ON)
include(CPack)

# Installation: the library, its header, the command, a CMake package with
# the imported target giffilter::giffilter and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS giffilter EXPORT giffilterTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/giffilter/giffilter.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/giffilter)
install(TARGETS giffilter_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(GFT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/giffilter)
install(EXPORT giffilterTargets NAMESPACE giffilter::
  DESTINATION ${GFT_CMAKE_DIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/giffilterConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/giffilterConfig.cmake
  INSTALL_DESTINATION ${GFT_CMAKE_DIR})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/giffilterConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/giffilterConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/giffilterConfigVersion.cmake
  DESTINATION ${GFT_CMAKE_DIR})

# The prefix is found from the .pc file's own place, so an installed tree
# may be moved or installed with --prefix.
file(RELATIVE_PATH GFT_PC_UP /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/giffilter.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/giffilter.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/giffilter.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

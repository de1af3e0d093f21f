# Installation, which the release packages are made from
# (packaging/package.sh; `make dist` makes them all). Installed: the
# library, its header, the command (and on Linux its manual page, a CMake
# package with the imported target giffilter::giffilter and a pkg-config
# file), the README with the host guide, the minimal host
# (examples/minimal_host.c) and the licence. On Windows also the import
# libraries of every toolchain: lib/giffilter.lib (MSVC's linker, and
# lld-link), lib/libgiffilter.dll.a (MinGW's) and lib/giffilter.def, and
# SHA256SUMS of all files. A DLL-only build (GF_DLL_ONLY) installs from
# the root CMakeLists.txt, without the command.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS giffilter EXPORT giffilterTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/giffilter/giffilter.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/giffilter)
# (A DLL-only build, ARM64 Windows, has no command.)
if(TARGET giffilter_cli)
  install(TARGETS giffilter_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/src/giffilter.def ${GF_MSVC_IMPLIB}
    DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/minimal_host.c
    DESTINATION examples)
  # Last, after every file is in place (and stripped): their SHA-256 sums,
  # in the format `sha256sum -c` reads.
  install(CODE [[
    set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    file(GLOB_RECURSE files RELATIVE "${root}" "${root}/*")
    list(REMOVE_ITEM files SHA256SUMS)
    list(SORT files)
    set(sums "")
    foreach(f IN LISTS files)
      file(SHA256 "${root}/${f}" sum)
      string(APPEND sums "${sum}  ${f}\n")
    endforeach()
    file(WRITE "${root}/SHA256SUMS" "${sums}")
  ]])
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/examples/minimal_host.c
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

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
endif()

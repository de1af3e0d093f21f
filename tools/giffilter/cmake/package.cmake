# Installation and the release packages. Installed: the library, its
# header, the command (and on Linux its manual page, a CMake package with
# the imported target giffilter::giffilter and a pkg-config file), the
# README and the licence.
#
# Packages (cpack in a build folder; `make dist` makes all four):
#   giffilter-VERSION-win32.zip, -win64.zip: bin/giffilter.dll and
#     bin/giffilter.exe (stripped), include/giffilter/giffilter.h,
#     lib/giffilter.def (for an import library of any toolchain) and
#     lib/libgiffilter.dll.a (mingw's), README.md, LICENSE and SHA256SUMS
#     of all of them;
#   giffilter-VERSION-linux64.tar.gz and giffilter_VERSION_amd64.deb (the
#     .deb installs to /usr): lib/libgiffilter.so.0 with its links, the
#     header, lib/cmake/giffilter, lib/pkgconfig/giffilter.pc,
#     bin/giffilter and share/man/man1/giffilter.1, and the README and
#     licence under share/doc/giffilter.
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

if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/src/giffilter.def
    DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION .)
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

# ---- CPack ------------------------------------------------------------------
if(WIN32)
  set(GFT_PLATFORM win)
  set(CPACK_GENERATOR ZIP)
else()
  set(GFT_PLATFORM linux)
  set(CPACK_GENERATOR "TGZ;DEB")
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  string(APPEND GFT_PLATFORM 32)
else()
  string(APPEND GFT_PLATFORM 64)
endif()
set(CPACK_PACKAGE_NAME giffilter)
set(CPACK_PACKAGE_VENDOR "The giffilter developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "GIF file-format filter for document-viewing hosts")
set(CPACK_PACKAGE_FILE_NAME giffilter-${PROJECT_VERSION}-${GFT_PLATFORM})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
# Only this project's files: no other project's install rules.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};giffilter;ALL;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The giffilter developers <giffilter@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# The summary above is the first line; this follows it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "The library hands a host every image of a GIF file as a section: header,
palette and rows, with a break after every row at which the host may stop,
record the place and later come back to it. With its header, CMake
package, pkg-config file and the giffilter command.")
find_program(GFT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(GFT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# The .deb installs to /usr; the archives hold a relocatable tree.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-options.cmake)
include(CPack)

# What keeps the build folders and the source folder's place out of the
# shipped files, so that two clones of one commit, built anywhere, give the
# same bytes: file names in debug information and in __FILE__ are written
# relative to the source folder (and the build folder's own as "build"),
# which also makes the ELF build ID, a hash taken before stripping, the
# same. The time stamps are SOURCE_DATE_EPOCH's (cmake/source-date.sh for
# the library's build stamp, `make dist` for the rest).
# The Linux links take them too: link-time optimisation compiles again
# there. (The Windows DLL, linked by clang's driver, is not optimised at
# link time, and that driver would warn of an unused option.)
function(gf_reproducible target scope)
  set(maps -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
           -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
  target_compile_options(${target} ${scope} ${maps})
  if(NOT WIN32)
    target_link_options(${target} ${scope} ${maps})
  endif()
endfunction()

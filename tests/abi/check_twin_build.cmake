# Fails, saying which, unless the Windows build of this build's word size is
# there and each of its three programs is newer than every source it is
# built from: the tests that compare this build with it
# (abi.windows_twin_digest, giffilter_wine) require this check, so they
# never compare with a build of other sources.
#   -DNAME=win32 -DBUILD_DIR=... -DROOT=...
set(fix "run make build-${NAME} (make test builds every build)")
# Each program and the sources it is rebuilt from.
set(giffilter.dll src include)
set(giffilter.exe tools/giffilter/src refhost include)
set(tests/abi/digest_host.exe tests/abi/digest_host.c include)
set(checked 0)
foreach(t giffilter.dll giffilter.exe tests/abi/digest_host.exe)
  set(target ${BUILD_DIR}/${t})
  if(NOT EXISTS ${target})
    message(FATAL_ERROR "the ${NAME} build is missing: no ${target}; ${fix}")
  endif()
  set(sources)
  foreach(from ${${t}})
    if(IS_DIRECTORY ${ROOT}/${from})
      file(GLOB_RECURSE found LIST_DIRECTORIES false ${ROOT}/${from}/*)
      list(FILTER found EXCLUDE REGEX "\\.md$") # notes, not sources
      list(APPEND sources ${found})
    else()
      list(APPEND sources ${ROOT}/${from})
    endif()
  endforeach()
  foreach(src ${sources})
    if(${src} IS_NEWER_THAN ${target})
      message(FATAL_ERROR "the ${NAME} build is older than its sources: "
                          "${src} is newer than ${target}; ${fix}")
    endif()
    math(EXPR checked "${checked} + 1")
  endforeach()
endforeach()
message(STATUS "the ${NAME} build in ${BUILD_DIR} is newer than its sources (${checked} checked)")

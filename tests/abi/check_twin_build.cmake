# Brings the build this one is compared with (the Windows build of this
# build's word size, or for an emulated build the native linux64 one) up to
# date, or fails saying which build is missing or could not be built: the
# tests that compare with it (abi.windows_twin_digest, giffilter_wine,
# abi.native_twin_digest) require this check, so they never compare with a
# build of other sources.
# The Windows build's own dependency rules decide what is out of date (a
# comparison of file times by folder would call a program stale for a
# header it never includes); when everything is current this is a no-op.
#   -DNAME=win32 -DBUILD_DIR=... -DROOT=... -DOUTPUTS=file;file;... (the
#   library, the command and the digest host, relative to BUILD_DIR)
set(fix "run make build-${NAME} (make test builds every build)")
if(NOT EXISTS ${BUILD_DIR}/CMakeCache.txt)
  message(FATAL_ERROR "the ${NAME} build is missing: no ${BUILD_DIR}; ${fix}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR}
          --target giffilter giffilter_cli digest_host
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the ${NAME} build in ${BUILD_DIR} could not be "
                      "brought up to date:\n${out}\n${fix}")
endif()
foreach(t ${OUTPUTS})
  if(NOT EXISTS ${BUILD_DIR}/${t})
    message(FATAL_ERROR "the ${NAME} build is missing ${BUILD_DIR}/${t}; ${fix}")
  endif()
endforeach()
message(STATUS "the ${NAME} build in ${BUILD_DIR} is up to date with its sources")

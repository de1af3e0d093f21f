# Runs two digest hosts, each with its own library, over the same files, and
# fails unless both finish and print the same lines. The two are the C- and
# the stdcall-convention host of one build, or a Linux build's host and its
# Windows twin's under wine (whose text output ends lines with CR LF).
#   -DHOST_A=... -DLIB_A=... [-DRUNNER_A=wine] -DNAME_A=label
#   -DHOST_B=... -DLIB_B=... [-DRUNNER_B=wine] -DNAME_B=label
#   -DOUT_DIR=... -DFILES=a;b;... (directories stand for their files)
# A host that is not there (the Windows twin not built) skips the test with
# a line saying so.
set(files)
foreach(entry ${FILES})
  if(IS_DIRECTORY ${entry})
    file(GLOB found LIST_DIRECTORIES false ${entry}/*)
    list(FILTER found EXCLUDE REGEX "\\.md$")
    list(SORT found)
    list(APPEND files ${found})
  else()
    list(APPEND files ${entry})
  endif()
endforeach()
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "no input files")
endif()

foreach(side A B)
  if(NOT EXISTS "${HOST_${side}}" OR NOT EXISTS "${LIB_${side}}")
    message(STATUS "skipped: ${HOST_${side}} or ${LIB_${side}} is missing (build it first)")
    return()
  endif()
endforeach()

file(MAKE_DIRECTORY ${OUT_DIR})
foreach(side A B)
  set(name ${NAME_${side}})
  execute_process(COMMAND ${RUNNER_${side}} ${HOST_${side}} ${LIB_${side}} ${files}
    OUTPUT_VARIABLE digest ERROR_VARIABLE err RESULT_VARIABLE rc)
  string(REPLACE "\r\n" "\n" digest "${digest}")
  file(WRITE ${OUT_DIR}/digest-${name}.txt "${digest}")
  if(NOT rc EQUAL 0 OR NOT digest MATCHES "\n${count} files\n$")
    message(FATAL_ERROR "the ${name} host failed (exit ${rc}) ${err}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
  ${OUT_DIR}/digest-${NAME_A}.txt ${OUT_DIR}/digest-${NAME_B}.txt RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "the digests differ: ${OUT_DIR}/digest-${NAME_A}.txt ${OUT_DIR}/digest-${NAME_B}.txt")
endif()
file(STRINGS ${OUT_DIR}/digest-${NAME_A}.txt rows REGEX "^  row ")
list(LENGTH rows nrows)
message(STATUS "${count} files, ${nrows} rows: the same digest from the ${NAME_A} and the ${NAME_B} host")

# Runs the digest host built with C-convention routines and the one built
# with routines that pop their own arguments over the same files, and fails
# unless both finish and print the same bytes.
#   -DRUNNER=wine (or empty) -DHOST_C=... -DHOST_STDCALL=... -DLIB=...
#   -DOUT_DIR=... -DFILES=a;b;... (directories stand for their files)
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

file(MAKE_DIRECTORY ${OUT_DIR})
foreach(kind c stdcall)
  if(kind STREQUAL "c")
    set(host ${HOST_C})
  else()
    set(host ${HOST_STDCALL})
  endif()
  execute_process(COMMAND ${RUNNER} ${host} ${LIB} ${files}
    OUTPUT_FILE ${OUT_DIR}/digest-${kind}.txt
    ERROR_VARIABLE err RESULT_VARIABLE rc)
  file(STRINGS ${OUT_DIR}/digest-${kind}.txt last REGEX "^[0-9]+ files")
  if(NOT rc EQUAL 0 OR NOT last MATCHES "^${count} files")
    message(FATAL_ERROR "the ${kind} host failed (exit ${rc}) ${err}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
  ${OUT_DIR}/digest-c.txt ${OUT_DIR}/digest-stdcall.txt RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "the digests differ: ${OUT_DIR}/digest-c.txt ${OUT_DIR}/digest-stdcall.txt")
endif()
file(STRINGS ${OUT_DIR}/digest-c.txt rows REGEX "^  row ")
list(LENGTH rows nrows)
message(STATUS "${count} files, ${nrows} rows: the same digest for both conventions")

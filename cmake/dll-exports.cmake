# The DLL's export table as an object with an .edata section, which lld
# takes as the image's export table: written by binutils' dlltool from the
# .def as assembly data, assembled by clang for the DLL's processor, with ordinal base 1 and the twenty names in order, as GNU ld wrote
# it (lld 14 itself writes ordinal base 0, with an empty slot before
# ordinal 1). dlltool stamps the table with the current time; the stamp is
# set to 0 here, as the linkers' --no-insert-timestamp does for the image.
# Its comments (`#`, which the Arm assembler reads as an immediate) are
# taken out, and its alignments written in bytes (`.align` counts powers
# of two on Arm).
#   cmake -DDLLTOOL=... -DCLANG=... -DTARGET=triple -DDEF=... -DOUT=...
#         -P dll-exports.cmake
get_filename_component(dir ${OUT} DIRECTORY)
set(prefix ${dir}/giffilter-exports)
execute_process(COMMAND ${DLLTOOL} -n -t ${prefix} -d ${DEF} -D giffilter.dll
                        -e ${prefix}-unstamped.o
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dlltool failed on ${DEF}")
endif()
file(READ ${prefix}c.s source)
string(REGEX REPLACE "0x[0-9a-f]+(\t# Time and date)" "0\\1" source "${source}")
string(REGEX REPLACE "[ \t]*#[^\n]*" "" source "${source}")
string(REPLACE "\t.align\t" "\t.balign\t" source "${source}")
file(WRITE ${prefix}.s "${source}")
file(REMOVE ${prefix}c.s ${prefix}-unstamped.o)
execute_process(COMMAND ${CLANG} --target=${TARGET} -c ${prefix}.s -o ${OUT}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${CLANG} failed on ${prefix}.s")
endif()

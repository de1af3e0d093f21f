# Fails unless the DLL is what a Windows host of its processor loads: the
# expected machine type, a DLL whose image may be placed anywhere and whose
# data never runs (DYNAMIC_BASE, NX_COMPAT, and on 64-bit Windows
# HIGH_ENTROPY_VA), a version resource, exactly the expected names with
# ordinals 1 to 20 in their order, and nothing imported but the five
# KERNEL32 memory routines. llvm-readobj reads the tables of every
# processor's DLL alike (mingw's objdump knows no ARM64 images).
#   -DREADOBJ=... -DLIB=... -DMACHINE=I386|AMD64|ARM64 -DBITS=32|64
#   -DEXPECTED=name,name,... -DIMPORTS=name,name,...
execute_process(
  COMMAND ${READOBJ} --file-headers --coff-exports --coff-imports
          --coff-resources ${LIB}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "llvm-readobj failed on ${LIB}")
endif()

set(problems)
# require(TEXT WHAT): WHAT is a problem unless the output holds TEXT.
function(require text what)
  string(FIND "${out}" "${text}" at)
  if(at EQUAL -1)
    set(problems ${problems} "${what}" PARENT_SCOPE)
  endif()
endfunction()

# The headers.
require("\n  Machine: IMAGE_FILE_MACHINE_${MACHINE} " "machine type is not ${MACHINE}")
require("\n    IMAGE_FILE_DLL " "not a DLL")
set(flags DYNAMIC_BASE NX_COMPAT)
if(BITS EQUAL 64)
  list(APPEND flags HIGH_ENTROPY_VA)
endif()
foreach(flag ${flags})
  require("\n    IMAGE_DLL_CHARACTERISTICS_${flag} " "no ${flag}")
endforeach()
require("\n  Type: VERSIONINFO (ID 16) " "no VERSIONINFO resource")

# Export { Ordinal: n  Name: ... }, in ordinal order.
string(REGEX MATCHALL "Export {\n  Ordinal: [0-9]+\n  Name: [A-Za-z0-9_@]+" rows "${out}")
string(REPLACE "," ";" expected "${EXPECTED}")
set(i 1)
set(names)
foreach(row ${rows})
  string(REGEX MATCH "Ordinal: ([0-9]+)\n  Name: (.+)" x "${row}")
  if(NOT CMAKE_MATCH_1 EQUAL i)
    list(APPEND problems "export ${CMAKE_MATCH_2} has ordinal ${CMAKE_MATCH_1}, expected ${i}")
  endif()
  list(APPEND names ${CMAKE_MATCH_2})
  math(EXPR i "${i} + 1")
endforeach()
if(NOT names STREQUAL expected)
  list(JOIN names " " found)
  list(JOIN expected " " wanted)
  list(APPEND problems "exports differ\n found: ${found}\n expected: ${wanted}")
endif()

# Import { Name: DLL  ...  Symbol: name (hint) ... }
string(REGEX MATCHALL "Import {\n  Name: [^\n]+" dlls "${out}")
if(NOT dlls STREQUAL "Import {\n  Name: KERNEL32.dll")
  string(REPLACE "Import {\n  Name: " "" dlls "${dlls}")
  list(JOIN dlls " " dlls)
  list(APPEND problems "imports from: ${dlls}")
endif()
string(REGEX MATCHALL "\n  Symbol: [A-Za-z0-9_]+" imports "${out}")
string(REPLACE "\n  Symbol: " "" imports "${imports}")
list(SORT imports)
string(REPLACE "," ";" want "${IMPORTS}")
list(SORT want)
if(NOT imports STREQUAL want)
  list(JOIN imports " " found)
  list(JOIN want " " wanted)
  list(APPEND problems "imports differ\n found: ${found}\n expected: ${wanted}")
endif()

if(problems)
  list(JOIN problems "\n" problems)
  message(FATAL_ERROR "${LIB}:\n${problems}")
endif()
message(STATUS "1 passed, 0 failed")

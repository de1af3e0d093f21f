# The libFuzzer build of the fuzz target. libFuzzer comes with clang only,
# so this is used from its own build directory configured with clang (see
# fuzz/libfuzzer/CMakeLists.txt and fuzz/run-libfuzzer.sh), or from a root
# build configured with clang and -DGF_FUZZ=ON.
#
# The filter's sources are compiled again here with coverage
# instrumentation, ASan and UBSan; the harness, with the reference host's
# sources, links libFuzzer's main.
function(gf_add_libfuzzer name root)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "${name}: libFuzzer needs clang (CXX=clang++), "
                        "not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS
    ${root}/src/frame/*.cpp ${root}/src/gif/*.cpp
    ${root}/src/lzw/*.cpp ${root}/src/platform/*.cpp)
  set(sanitize -fsanitize=address,undefined -fno-sanitize-recover=all
               -fno-omit-frame-pointer)
  # The project's warnings, as errors (this build stands apart from the
  # root project and its GF_WARNINGS).
  set(warnings -Wall -Wextra -Werror)
  add_library(${name}_filter STATIC ${sources})
  target_include_directories(${name}_filter PUBLIC ${root}/include ${root}/src)
  target_compile_definitions(${name}_filter PUBLIC GIFFILTER_BUILDING
                                                   GF_CHECK_INVARIANTS)
  target_compile_features(${name}_filter PUBLIC cxx_std_17)
  # The library's own settings (no exceptions or RTTI), plus coverage.
  target_compile_options(${name}_filter PRIVATE -g -O1 -fno-exceptions
    -fno-rtti ${warnings} ${sanitize} -fsanitize=fuzzer-no-link)
  file(GLOB host ${root}/refhost/*.cpp)
  add_executable(${name} ${root}/fuzz/harness.cpp ${host})
  target_include_directories(${name} PRIVATE ${root})
  target_compile_options(${name} PRIVATE -g -O1 ${warnings} ${sanitize}
    -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE ${sanitize} -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${name}_filter)
endfunction()

# The corpus replayer with source-based coverage, for fuzz/coverage.sh: how
# much of the filter a corpus reaches.
function(gf_add_coverage_replayer name root)
  file(GLOB sources CONFIGURE_DEPENDS
    ${root}/src/frame/*.cpp ${root}/src/gif/*.cpp
    ${root}/src/lzw/*.cpp ${root}/src/platform/*.cpp)
  set(cover -fprofile-instr-generate -fcoverage-mapping)
  file(GLOB host ${root}/refhost/*.cpp)
  add_executable(${name} ${sources} ${host} ${root}/fuzz/harness.cpp
                         ${root}/fuzz/replay_main.cpp)
  target_include_directories(${name} PRIVATE ${root}/include ${root}/src
                                             ${root})
  target_compile_definitions(${name} PRIVATE GIFFILTER_BUILDING)
  target_compile_options(${name} PRIVATE -g -O1 -fno-exceptions -fno-rtti
                                         ${cover})
  target_link_options(${name} PRIVATE ${cover})
endfunction()

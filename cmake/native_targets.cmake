# What every native target of the program shares: its warnings, and how a fuzz target is built.

# The warnings our own code compiles with. A target takes them by linking it privately, so they
# never reach the targets that use it.
add_library(parlando_warnings INTERFACE)
target_compile_options(parlando_warnings INTERFACE -Wall -Wextra)

# libFuzzer needs clang and the project builds with g++, so a fuzz target is built by calling
# clang++ directly on the few sources it needs.
if(PARLANDO_BUILD_FUZZERS)
  find_program(PARLANDO_CLANGXX NAMES clang++ clang++-14)
  if(NOT PARLANDO_CLANGXX)
    message(STATUS "clang++ not found: the fuzz targets are not built")
  endif()
endif()

# A libFuzzer target `name` built from `fuzz_source` (relative to the calling folder) and the
# SOURCES it needs, with a short CTest run of the same name (RUN_ARGS go to that run). DEPENDS names
# further inputs (headers) that rebuild it. Nothing is built without the fuzz option and clang++.
function(parlando_fuzz_target name fuzz_source)
  if(NOT PARLANDO_BUILD_FUZZERS OR NOT PARLANDO_CLANGXX)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 2 _fz "" "" "SOURCES;DEPENDS;RUN_ARGS")
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/${name}er)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${PARLANDO_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined -I${CMAKE_SOURCE_DIR}/shell
            ${CMAKE_CURRENT_SOURCE_DIR}/${fuzz_source} ${_fz_SOURCES} -o ${_out}
    DEPENDS ${fuzz_source} ${_fz_SOURCES} ${_fz_DEPENDS}
    COMMENT "Building the ${name} target with clang"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${_out})
  add_test(NAME ${name} COMMAND ${_out} -runs=200000 ${_fz_RUN_ARGS})
endfunction()

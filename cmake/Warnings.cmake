# Warnings are errors on every build, host and target.
set(BENCH_COMMON_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)

# GCC 12 reports std::string copies at -O3 as overlapping memcpy (GCC bug
# 105329): a false alarm in the standard library's own code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND BENCH_COMMON_WARNINGS -Wno-restrict)
endif()

# Tools, simulator and tests.
function(bench_warnings target)
  target_compile_options(${target} PRIVATE ${BENCH_COMMON_WARNINGS})
endfunction()

# Firmware-side code (application and platforms): conversions too.
function(bench_strict_warnings target)
  target_compile_options(${target} PRIVATE ${BENCH_COMMON_WARNINGS} -Wnull-dereference -Wconversion -Wsign-conversion -Wold-style-cast
                                           -Wuseless-cast)
endfunction()

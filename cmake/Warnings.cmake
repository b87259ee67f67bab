# Warnings are errors on every build, host and target.
set(BENCH_COMMON_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)

# Tools, simulator and tests.
function(bench_warnings target)
  target_compile_options(${target} PRIVATE ${BENCH_COMMON_WARNINGS})
endfunction()

# Firmware-side code (application and platforms): conversions too.
function(bench_strict_warnings target)
  target_compile_options(${target} PRIVATE ${BENCH_COMMON_WARNINGS} -Wnull-dereference -Wconversion -Wsign-conversion -Wold-style-cast
                                           -Wuseless-cast)
endfunction()

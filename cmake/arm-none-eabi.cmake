# Cross build for the board: Debian's arm-none-eabi GCC with newlib-nano, a
# Cortex-M3 in Thumb mode, no operating system.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy for the image files")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "size for the footprint report")

# No executable can run here during configuration: test compiles make archives.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# -g: gdb (on the emulated board, or through a probe) sees the sources and
# types; it changes no code, and the HEX and binary images carry none of it.
set(BENCH_CPU_FLAGS "-mcpu=cortex-m3 -mthumb -g")
# Every function and object in a section of its own, so the link drops what
# nothing uses.
set(CMAKE_C_FLAGS_INIT "${BENCH_CPU_FLAGS} -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT
    "${BENCH_CPU_FLAGS} -ffunction-sections -fdata-sections -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${BENCH_CPU_FLAGS} -x assembler-with-cpp")
# newlib-nano, with floating-point conversions in printf (the analog report
# prints a voltage with %f). The C library's system hooks are the firmware's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "${BENCH_CPU_FLAGS} --specs=nano.specs -u _printf_float -Wl,--gc-sections")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

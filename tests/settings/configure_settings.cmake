# Runs the settings step alone, as the configure step does, into OUT.
set(CMAKE_BINARY_DIR ${OUT})
include(${SOURCE_DIR}/cmake/ModuleSettings.cmake)

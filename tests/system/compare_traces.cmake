# Runs the trace program with idle passes skipped and with every pass run,
# and fails when the two traces differ. A program without its board image
# exits 77: the test is skipped (SKIP_REGULAR_EXPRESSION on "skipped:").
file(MAKE_DIRECTORY ${OUTPUT_DIR})
foreach(mode skip every-pass)
  execute_process(COMMAND ${PROGRAM} ${OUTPUT_DIR}/trace-${mode}.txt ${mode} RESULT_VARIABLE result)
  if(result EQUAL 77)
    message(STATUS "skipped: ${PROGRAM} has no board image")
    return()
  endif()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${mode} failed: ${result}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT_DIR}/trace-skip.txt ${OUTPUT_DIR}/trace-every-pass.txt
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "skipping idle passes changed what the board shows: diff ${OUTPUT_DIR}/trace-*.txt")
endif()

# Each case: settings given, then either the error the configure step must
# stop with (the start of a line of it: CMake wraps long messages), or lines
# the generated header must hold.
set(failures 0)

function(run_case name)
  cmake_parse_arguments(C "" "ERROR" "SET;EXPECT" ${ARGN})
  set(out ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${out})
  set(defines)
  foreach(setting IN LISTS C_SET)
    list(APPEND defines "-D${setting}")
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DOUT=${out} ${defines}
                          -P ${CMAKE_CURRENT_LIST_DIR}/configure_settings.cmake
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(C_ERROR)
    string(FIND "${output}" "${C_ERROR}" at)
    if(result EQUAL 0 OR at EQUAL -1)
      message("FAIL ${name}: expected the configure step to stop with '${C_ERROR}', got (${result}):\n${output}")
      math(EXPR failures "${failures} + 1")
    endif()
  else()
    if(NOT result EQUAL 0)
      message("FAIL ${name}: configure step refused the settings:\n${output}")
      math(EXPR failures "${failures} + 1")
    else()
      file(READ ${out}/generated/esp8266_config.h header)
      foreach(line IN LISTS C_EXPECT)
        string(FIND "${header}" "${line}" at)
        if(at EQUAL -1)
          message("FAIL ${name}: generated header lacks '${line}':\n${header}")
          math(EXPR failures "${failures} + 1")
        endif()
      endforeach()
    endif()
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

# Defaults: the open access point the board has always set up.
run_case(defaults EXPECT "#define ESP8266_AP_SSID \"VAVI_RURA\"" "#define ESP8266_AP_PASSWORD \"\""
         "#define ESP8266_AP_CHANNEL \"5\"" "#define ESP8266_AP_ENCRYPTION \"0\"" "#define ESP8266_SERVER_PORT \"4000\"")
# A password asks for WPA2; lengths 8 and 64 are the limits.
run_case(wpa2_shortest SET "BENCH_AP_PASSWORD=12345678" EXPECT "#define ESP8266_AP_ENCRYPTION \"3\""
         "#define ESP8266_AP_PASSWORD \"12345678\"")
string(REPEAT "p" 64 longest)
run_case(wpa2_longest SET "BENCH_AP_PASSWORD=${longest}" EXPECT "#define ESP8266_AP_ENCRYPTION \"3\"")
run_case(other_ap SET "BENCH_AP_SSID=Bench 7" "BENCH_AP_CHANNEL=13" "BENCH_SERVER_PORT=65535"
         EXPECT "#define ESP8266_AP_SSID \"Bench 7\"" "#define ESP8266_AP_CHANNEL \"13\""
         "#define ESP8266_SERVER_PORT \"65535\"")
# Leading zeros are dropped: the module reads the digits as they stand.
run_case(leading_zeros SET "BENCH_AP_CHANNEL=05" "BENCH_SERVER_PORT=0080" EXPECT "#define ESP8266_AP_CHANNEL \"5\""
         "#define ESP8266_SERVER_PORT \"80\"")

run_case(password_too_short SET "BENCH_AP_PASSWORD=1234567" ERROR "must be empty or 8 to 64 characters, not 7")
string(REPEAT "p" 65 too_long)
run_case(password_too_long SET "BENCH_AP_PASSWORD=${too_long}" ERROR "8 to 64 characters, not 65")
run_case(channel_zero SET "BENCH_AP_CHANNEL=0" ERROR "BENCH_AP_CHANNEL must be a whole number from 1 to 13")
run_case(channel_fourteen SET "BENCH_AP_CHANNEL=14" ERROR "BENCH_AP_CHANNEL must be a whole number from 1 to 13")
run_case(channel_text SET "BENCH_AP_CHANNEL=5x" ERROR "BENCH_AP_CHANNEL must be a whole number")
run_case(port_zero SET "BENCH_SERVER_PORT=0" ERROR "BENCH_SERVER_PORT must be a whole number from 1 to 65535")
run_case(port_too_big SET "BENCH_SERVER_PORT=65536" ERROR "BENCH_SERVER_PORT must be a whole number from 1 to 65535")
run_case(ssid_empty SET "BENCH_AP_SSID=" ERROR "BENCH_AP_SSID must have 1 to 32 characters")
string(REPEAT "s" 33 long_ssid)
run_case(ssid_too_long SET "BENCH_AP_SSID=${long_ssid}" ERROR "BENCH_AP_SSID must have 1 to 32 characters")
run_case(ssid_quote SET "BENCH_AP_SSID=a\"b" ERROR "BENCH_AP_SSID: the characters")
run_case(password_backslash SET "BENCH_AP_PASSWORD=abcd\\efgh" ERROR "BENCH_AP_PASSWORD: the characters")
run_case(ssid_comma SET "BENCH_AP_SSID=a,b" ERROR "BENCH_AP_SSID: the characters")
run_case(password_line_end SET "BENCH_AP_PASSWORD=abcdefgh\r\n" ERROR "only printable ASCII characters")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} settings case(s) failed")
endif()
message("all settings cases behave")

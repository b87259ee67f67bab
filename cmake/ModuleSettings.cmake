# The Wi-Fi module's soft access point and server, as build settings. The
# defaults send the bytes the board has always sent: an open access point.
set(BENCH_AP_SSID "VAVI_RURA" CACHE STRING "Soft access point name (1 to 32 characters)")
set(BENCH_AP_PASSWORD "" CACHE STRING "Soft access point password: empty for an open network, else 8 to 64 characters (WPA2)")
set(BENCH_AP_CHANNEL "5" CACHE STRING "Soft access point channel (1 to 13)")
set(BENCH_SERVER_PORT "4000" CACHE STRING "TCP server port (1 to 65535)")

# Printable ASCII only, and none of the characters that the module's quoted
# string parameters treat specially (quote, backslash, comma).
function(bench_check_quoted_text name value)
  if(NOT value MATCHES "^[ -~]*$")
    message(FATAL_ERROR "${name}: only printable ASCII characters are allowed")
  endif()
  if(value MATCHES "[\"\\\\,]")
    message(FATAL_ERROR "${name}: the characters \" \\ and , would break the module command's quoting")
  endif()
endfunction()

function(bench_check_number name value low high)
  if(NOT value MATCHES "^[0-9]+$" OR value LESS low OR value GREATER high)
    message(FATAL_ERROR "${name} must be a whole number from ${low} to ${high}, not '${value}'")
  endif()
endfunction()

string(LENGTH "${BENCH_AP_SSID}" _ssid_length)
if(_ssid_length LESS 1 OR _ssid_length GREATER 32)
  message(FATAL_ERROR "BENCH_AP_SSID must have 1 to 32 characters, not ${_ssid_length}")
endif()
bench_check_quoted_text(BENCH_AP_SSID "${BENCH_AP_SSID}")
bench_check_quoted_text(BENCH_AP_PASSWORD "${BENCH_AP_PASSWORD}")
string(LENGTH "${BENCH_AP_PASSWORD}" _password_length)
if(_password_length EQUAL 0)
  set(BENCH_AP_ENCRYPTION 0)
elseif(_password_length LESS 8 OR _password_length GREATER 64)
  message(FATAL_ERROR "BENCH_AP_PASSWORD must be empty or 8 to 64 characters, not ${_password_length}")
else()
  set(BENCH_AP_ENCRYPTION 3)
endif()
bench_check_number(BENCH_AP_CHANNEL "${BENCH_AP_CHANNEL}" 1 13)
bench_check_number(BENCH_SERVER_PORT "${BENCH_SERVER_PORT}" 1 65535)
# No leading zeros: the module takes the digits as they stand.
math(EXPR BENCH_AP_CHANNEL "${BENCH_AP_CHANNEL}")
math(EXPR BENCH_SERVER_PORT_VALUE "${BENCH_SERVER_PORT}")

set(BENCH_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/esp8266_config.h.in ${BENCH_GENERATED_DIR}/esp8266_config.h @ONLY)

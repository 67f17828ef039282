# Configures a one-line project that includes cmake/NorviSettings.cmake with a payload key and
# IV per case, and checks that bad ones stop the configuration with a clear message.
# Run: cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch> -P payload_settings_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/project")
file(WRITE "${WORK_DIR}/project/CMakeLists.txt"
     "cmake_minimum_required(VERSION 3.25)\nproject(payload_settings NONE)\ninclude(${SOURCE_DIR}/cmake/NorviSettings.cmake)\n")

set(good_key "Ab3Cd4Ef5Gh6Ij7Kl8Mn9Op0Qr1St2Uv")
set(good_iv "Wx3Yz4Ab5Cd6Ef7G")
# name | key | iv | expected message part ("" = configures)
set(cases
    "defaults||||"
    "good|${good_key}|${good_iv}||"
    "short key|${good_key}x|${good_iv}|NORVI_PAYLOAD_KEY must be 32 letters or digits (got 33 characters)"
    "key with a quote|Ab3Cd4Ef5Gh6Ij7Kl8Mn9Op0Qr1St2U\"|${good_iv}|NORVI_PAYLOAD_KEY must be 32 letters or digits"
    "empty key| |${good_iv}|NORVI_PAYLOAD_KEY must be 32 letters or digits (got 0 characters)"
    "short iv|${good_key}|Wx3Yz4Ab5Cd6Ef7|NORVI_PAYLOAD_IV must be 16 letters or digits (got 15 characters)"
    "iv with a space|${good_key}|Wx3Yz4Ab5Cd6Ef7 |NORVI_PAYLOAD_IV must be 16 letters or digits")
set(failures 0)
set(index 0)
foreach(row IN LISTS cases)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 key)
  list(GET fields 2 iv)
  list(GET fields 3 expected)
  set(arguments)
  if(NOT name STREQUAL "defaults")
    string(STRIP "${key}" key)
    list(APPEND arguments "-DNORVI_PAYLOAD_KEY=${key}" "-DNORVI_PAYLOAD_IV=${iv}")
  endif()
  math(EXPR index "${index} + 1")
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${WORK_DIR}/project" -B "${WORK_DIR}/build${index}" ${arguments}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      message(SEND_ERROR "${name}: configuring failed:\n${output}")
      math(EXPR failures "${failures} + 1")
    endif()
  else()
    # CMake wraps long messages; compare with the line breaks taken out.
    string(REGEX REPLACE "[ \n]+" " " flat "${output}")
    string(FIND "${flat}" "${expected}" found)
    if(result EQUAL 0 OR found EQUAL -1)
      message(SEND_ERROR "${name}: expected a failure with \"${expected}\", got result ${result}:\n${output}")
      math(EXPR failures "${failures} + 1")
    elseif(NOT key STREQUAL "" AND output MATCHES "Ab3Cd4Ef5Gh6Ij7Kl8Mn9Op0Qr1St2U")
      message(SEND_ERROR "${name}: the message shows the key itself")
      math(EXPR failures "${failures} + 1")
    elseif(EXISTS "${WORK_DIR}/build${index}/generated/norvi_settings.h")
      message(SEND_ERROR "${name}: the header was generated anyway")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
message(STATUS "payload settings: all cases passed")

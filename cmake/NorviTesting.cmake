# norvi_add_test(NAME <name> SOURCES <files...> LABELS <labels...> [LIBS <targets...>]
#                [RESOURCE_LOCK <locks...>] [TIMEOUT <s>] [ARGS <arguments...>] [QT] [WIDGETS] [XVFB]
#                [OWN_PID_NAMESPACE])
# One GoogleTest executable per unit, registered with ctest under its labels.
# QT links the Qt test main (a QCoreApplication around RUN_ALL_TESTS); WIDGETS links the widget
# test main (a QApplication, offscreen unless QT_QPA_PLATFORM is set).
# XVFB runs a widget test on a virtual X display of its own with the xcb platform (the web
# engine draws only there); under wine with the windows platform.
# OWN_PID_NAMESPACE runs the test in its own PID namespace on Linux (for tests that start or
# sweep sing-box by name: they then never reach another test's processes); under wine also in a
# network namespace of its own, with a wine prefix of its own.
if(CMAKE_CROSSCOMPILING AND NORVI_WINDOWS_SDK)
  find_package(GTest CONFIG REQUIRED)
elseif(CMAKE_CROSSCOMPILING)
  # No packaged GoogleTest for the target: build Debian's sources with the same toolchain.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(_gt gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${_gt})
      add_library(GTest::${_gt} ALIAS ${_gt})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()
function(norvi_add_test)
  cmake_parse_arguments(T "QT;WIDGETS;XVFB;OWN_PID_NAMESPACE" "NAME;TIMEOUT" "SOURCES;LABELS;LIBS;RESOURCE_LOCK;ENVIRONMENT;ARGS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} norvi_warnings GTest::gmock)
  if(T_WIDGETS)
    target_link_libraries(${T_NAME} PRIVATE norvi_widget_test_main)
  elseif(T_QT)
    target_link_libraries(${T_NAME} PRIVATE norvi_qt_test_main)
  else()
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
  endif()
  if(T_OWN_PID_NAMESPACE AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING)
    add_test(NAME ${T_NAME} COMMAND ${PROJECT_SOURCE_DIR}/cmake/run-in-pid-namespace $<TARGET_FILE:${T_NAME}>)
  elseif(T_OWN_PID_NAMESPACE AND CMAKE_CROSSCOMPILING AND WIN32)
    add_test(NAME ${T_NAME} COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-run-isolated
             ${CMAKE_BINARY_DIR}/wine-prefix-${T_NAME} $<TARGET_FILE:${T_NAME}>)
  elseif(T_XVFB AND CMAKE_CROSSCOMPILING AND WIN32)
    # Qt's windows platform on wine's desktop, whose fonts draw Chinese (offscreen draws none);
    # the desktop belongs to the first program of a prefix, so the prefix is the test's own.
    add_test(NAME ${T_NAME} COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-run --xvfb
             ${CMAKE_BINARY_DIR}/wine-prefix-${T_NAME} $<TARGET_FILE:${T_NAME}>)
    list(APPEND T_ENVIRONMENT "NORVI_TEST_QPA_PLATFORM=windows")
  elseif(T_XVFB AND NOT WIN32)
    add_test(NAME ${T_NAME} COMMAND ${PROJECT_SOURCE_DIR}/cmake/run-under-xvfb $<TARGET_FILE:${T_NAME}>)
    list(APPEND T_ENVIRONMENT "QT_QPA_PLATFORM=xcb")
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} ${T_ARGS})
  endif()
  if(CMAKE_CROSSCOMPILING)
    list(APPEND T_LABELS wine)  # runs through CMAKE_CROSSCOMPILING_EMULATOR
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Under wine the tree is reached through drive Z:, which maps the Unix root.
  set(_drive "")
  if(CMAKE_CROSSCOMPILING AND WIN32)
    set(_drive "Z:")
    if(NORVI_WINDOWS_SDK)
      # Qt's DLLs and, through Qt6Core.dll's place, its plugins.
      list(APPEND T_ENVIRONMENT "WINEPATH=Z:${NORVI_WINDOWS_SDK}/bin")
    endif()
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "NORVI_TEST_BIN_DIR=${_drive}${NORVI_BIN_DIR};NORVI_TEST_SOURCE_DIR=${_drive}${PROJECT_SOURCE_DIR};NORVI_SCREENSHOT_DIR=${PROJECT_SOURCE_DIR}/build/screenshots;${T_ENVIRONMENT}")
  if(T_RESOURCE_LOCK)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
endfunction()

# norvi_windows_resources(<target>): embeds the version information (from
# NORVI_PRODUCT_VERSION, "<major>.<minor>.<patch>+<build>") and the manifest (elevation,
# per-monitor DPI awareness, Windows 10) and the application icon (resource 101) into a Windows
# executable.
function(norvi_windows_resources target)
  if(NOT NORVI_PRODUCT_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\+([0-9]+)$")
    message(FATAL_ERROR "NORVI_PRODUCT_VERSION must look like 1.2.3+4, not '${NORVI_PRODUCT_VERSION}'")
  endif()
  set(NORVI_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},${CMAKE_MATCH_4}")
  set(NORVI_MANIFEST_PATH "${PROJECT_SOURCE_DIR}/app/norvi_assistant.manifest")
  set(NORVI_ICON_PATH "${PROJECT_SOURCE_DIR}/app/norvi_assistant.ico")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/app/norvi_assistant.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

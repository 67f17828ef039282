# The sing-box binary that ships in data/. scripts/bootstrap builds and caches it; the Windows
# one comes from scripts/sing-box-windows.
if(WIN32)
  set(NORVI_SING_BOX "$ENV{HOME}/.cache/norvi/sing-box-1.11.15-windows-amd64/sing-box.exe" CACHE FILEPATH "sing-box executable copied into bin/data")
else()
  set(NORVI_SING_BOX "$ENV{HOME}/.cache/norvi/sing-box-1.11.15/sing-box" CACHE FILEPATH "sing-box executable copied into bin/data")
endif()
if(WIN32 AND NOT NORVI_SING_BOX MATCHES "\\.exe$")
  # A cache carried over from a Linux configure would ship the Linux binary under an .exe name.
  message(FATAL_ERROR "NORVI_SING_BOX=${NORVI_SING_BOX} is not a Windows program (.exe)")
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(NORVI_SING_BOX_NAME sing-box-arm64${CMAKE_EXECUTABLE_SUFFIX})
else()
  set(NORVI_SING_BOX_NAME sing-box-amd64${CMAKE_EXECUTABLE_SUFFIX})
endif()
if(EXISTS "${NORVI_SING_BOX}")
  add_custom_command(OUTPUT ${NORVI_BIN_DIR}/data/${NORVI_SING_BOX_NAME}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${NORVI_SING_BOX} ${NORVI_BIN_DIR}/data/${NORVI_SING_BOX_NAME}
    DEPENDS ${NORVI_SING_BOX}
    COMMENT "Copying sing-box into data/")
  add_custom_target(norvi_sing_box ALL DEPENDS ${NORVI_BIN_DIR}/data/${NORVI_SING_BOX_NAME})
  set(NORVI_HAVE_SING_BOX ON)
else()
  message(WARNING "sing-box not found at ${NORVI_SING_BOX}; run scripts/bootstrap. Tests that need it will fail.")
  set(NORVI_HAVE_SING_BOX OFF)
endif()
set(NORVI_SING_BOX_IN_BIN ${NORVI_BIN_DIR}/data/${NORVI_SING_BOX_NAME})

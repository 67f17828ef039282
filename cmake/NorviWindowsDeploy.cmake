# Lays the build tree's bin/ out as the Windows install directory: beside the programs the SDK's
# DLLs (Qt, QCoro, OpenSSL, the mingw runtime) and the Qt plugins the client loads, and wintun/.
# Qt 6.4 has no windeployqt for cross builds, so the list is kept here.
set(_sdk "${NORVI_WINDOWS_SDK}")
file(GLOB _sdk_dlls "${_sdk}/bin/*.dll")
set(_plugins
  platforms/qwindows.dll
  tls/qschannelbackend.dll tls/qcertonlybackend.dll
  styles/qwindowsvistastyle.dll
  imageformats/qsvg.dll imageformats/qico.dll
  iconengines/qsvgicon.dll
)
set(_outputs)
set(_commands)
foreach(_dll IN LISTS _sdk_dlls)
  get_filename_component(_name "${_dll}" NAME)
  list(APPEND _outputs "${NORVI_BIN_DIR}/${_name}")
  list(APPEND _commands COMMAND ${CMAKE_COMMAND} -E copy_if_different "${_dll}" "${NORVI_BIN_DIR}/${_name}")
endforeach()
foreach(_plugin IN LISTS _plugins)
  get_filename_component(_dir "${_plugin}" DIRECTORY)
  list(APPEND _outputs "${NORVI_BIN_DIR}/${_plugin}")
  list(APPEND _commands COMMAND ${CMAKE_COMMAND} -E make_directory "${NORVI_BIN_DIR}/${_dir}"
                        COMMAND ${CMAKE_COMMAND} -E copy_if_different "${_sdk}/plugins/${_plugin}" "${NORVI_BIN_DIR}/${_plugin}")
endforeach()
add_custom_command(OUTPUT ${_outputs} ${_commands} DEPENDS ${_sdk_dlls} COMMENT "Copying the Qt runtime into bin/")
add_custom_target(norvi_windows_runtime ALL DEPENDS ${_outputs})

# WinTun: the official signed wintun.dll from a folder given at configure time; without one,
# the tests' stand-in, which loads but makes no adapter (enough for the client's driver check).
set(NORVI_WINTUN_DIR "" CACHE PATH "Folder holding the official wintun_x64.dll (and wintun_arm64.dll)")
if(NORVI_WINTUN_DIR)
  add_custom_target(norvi_wintun ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${NORVI_BIN_DIR}/wintun
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${NORVI_WINTUN_DIR}/wintun_x64.dll ${NORVI_BIN_DIR}/wintun/wintun_x64.dll)
elseif(NORVI_BUILD_TESTS)
  add_custom_target(norvi_wintun ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${NORVI_BIN_DIR}/wintun
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:wintun_stand_in> ${NORVI_BIN_DIR}/wintun/wintun_x64.dll
    DEPENDS wintun_stand_in)
else()
  message(WARNING "NORVI_WINTUN_DIR is not set: bin/wintun/ stays empty and the client cannot start its TUN")
endif()

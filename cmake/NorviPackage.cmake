# The Debian package (cpack -G DEB in a release tree; scripts/package runs it). The install
# directory keeps the build tree's bin/ layout under /opt/norvi-assistant; launchers, the desktop
# entry, the icon theme, AppStream metainfo and the polkit action go to their usual places.
set(NORVI_PACKAGE_DIR ${PROJECT_SOURCE_DIR}/packaging/linux)
set(NORVI_OPT opt/norvi-assistant)

install(TARGETS norvi_assistant norvictl RUNTIME DESTINATION ${NORVI_OPT})
install(TARGETS norvi_webview LIBRARY DESTINATION ${NORVI_OPT}/lib)
install(PROGRAMS ${NORVI_SING_BOX_IN_BIN} DESTINATION ${NORVI_OPT}/data)
install(PROGRAMS ${NORVI_PACKAGE_DIR}/norvi-set-capability ${NORVI_PACKAGE_DIR}/norvi-join-vpn-group
        DESTINATION ${NORVI_OPT}/libexec)
# Its presence keeps every user's files, root's too, out of the install directory.
install(FILES ${NORVI_PACKAGE_DIR}/system-install DESTINATION ${NORVI_OPT})
install(PROGRAMS ${NORVI_PACKAGE_DIR}/norvi-assistant.sh DESTINATION usr/bin RENAME norvi-assistant)
install(PROGRAMS ${NORVI_PACKAGE_DIR}/norvictl.sh DESTINATION usr/bin RENAME norvictl)
install(FILES ${NORVI_PACKAGE_DIR}/com.norvi.assistant.desktop DESTINATION usr/share/applications)
install(FILES ${NORVI_PACKAGE_DIR}/com.norvi.assistant.metainfo.xml DESTINATION usr/share/metainfo)
install(FILES ${NORVI_PACKAGE_DIR}/com.norvi.assistant.policy DESTINATION usr/share/polkit-1/actions)
install(FILES ${NORVI_PACKAGE_DIR}/copyright DESTINATION usr/share/doc/norvi-assistant)
install(FILES ${NORVI_PACKAGE_DIR}/lintian-overrides DESTINATION usr/share/lintian/overrides
        RENAME norvi-assistant)

# The application icon: the SVG as drawn, PNGs rendered from it at build time.
set(NORVI_ICON_SVG ${NORVI_PACKAGE_DIR}/norvi-assistant.svg)
install(FILES ${NORVI_ICON_SVG} DESTINATION usr/share/icons/hicolor/scalable/apps)
install(FILES ${NORVI_ICON_SVG} DESTINATION ${NORVI_OPT}/icons)
find_program(NORVI_RSVG_CONVERT rsvg-convert REQUIRED)
set(NORVI_PACKAGE_BUILD ${CMAKE_BINARY_DIR}/package)
set(icon_outputs)
foreach(size 48 128 256)
  set(png ${NORVI_PACKAGE_BUILD}/icons/${size}/norvi-assistant.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${NORVI_PACKAGE_BUILD}/icons/${size}
    COMMAND ${NORVI_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${NORVI_ICON_SVG}
    DEPENDS ${NORVI_ICON_SVG}
    COMMENT "Rendering the ${size}px application icon")
  list(APPEND icon_outputs ${png})
  install(FILES ${png} DESTINATION usr/share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${NORVI_PACKAGE_BUILD}/icons/256/norvi-assistant.png DESTINATION ${NORVI_OPT}/icons)

# Debian wants the changelog compressed without a timestamp.
set(changelog_gz ${NORVI_PACKAGE_BUILD}/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND gzip -9n -c ${NORVI_PACKAGE_DIR}/changelog > ${changelog_gz}
  DEPENDS ${NORVI_PACKAGE_DIR}/changelog
  COMMENT "Compressing the package changelog")
add_custom_target(norvi_package_files ALL DEPENDS ${icon_outputs} ${changelog_gz})
install(FILES ${changelog_gz} DESTINATION usr/share/doc/norvi-assistant)

# scripts/package builds the packaged targets; cpack need not build the tests and tools too.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME norvi-assistant)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Norvi)
set(CPACK_PACKAGE_CONTACT "Norvi <support@norvi.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Norvi network client with a sing-box tunnel")
set(CPACK_PACKAGE_DESCRIPTION "Norvi Assistant signs in to a Norvi account, fetches the
account's servers and carries the computer's traffic through a sing-box TUN
tunnel. It ships the desktop window (norvi-assistant) and the headless client
(norvictl).")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://norvi.example)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, fonts-noto-cjk, libcap2-bin")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${NORVI_PACKAGE_DIR}/postinst ${NORVI_PACKAGE_DIR}/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_THREADS 1)
include(CPack)

# What `cmake --install build` puts under the prefix, and the Debian package CPack
# makes of it (`cpack -G DEB` in the build folder):
#   bin/pantrel
#   share/pantrel/help/*.html                     the help pages
#   lib/pantrel/add-ons/Tracker/                  the system add-ons folder
#   share/applications/pantrel.desktop            menu entry and folder handler
#   share/icons/hicolor/scalable/apps/pantrel.svg
#   share/metainfo/org.pantrel.Pantrel.metainfo.xml
# The program finds its help pages and add-ons relative to its own folder, so the
# same build works under any prefix.
install(TARGETS pantrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PANTREL_HELP_SOURCES} DESTINATION ${CMAKE_INSTALL_DATADIR}/pantrel/help)
install(DIRECTORY DESTINATION ${CMAKE_INSTALL_LIBDIR}/pantrel/add-ons/Tracker)
install(FILES ${CMAKE_SOURCE_DIR}/data/pantrel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/data/pantrel.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/data/org.pantrel.Pantrel.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(CPACK_PACKAGE_NAME pantrel)
set(CPACK_PACKAGE_VENDOR "Pantrel")
set(CPACK_PACKAGE_CONTACT "Pantrel developers <pantrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keyboard-driven file manager with side-by-side panes")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Libraries from dpkg-shlibdeps; programs and data it hands work to by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, shared-mime-info, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "adwaita-icon-theme")
include(CPack)

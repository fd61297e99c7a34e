# What `cmake --install build` puts under the prefix, and the Debian package CPack
# makes of it (`cpack -G DEB` in the build folder):
#   bin/pantrel
#   share/pantrel/help/*.html                     the help pages
#   lib/pantrel/add-ons/Tracker/                  the system add-ons folder
#   share/applications/pantrel.desktop            menu entry and folder handler
#   share/icons/hicolor/scalable/apps/pantrel.svg and NxN/apps/pantrel.png
#   share/metainfo/org.pantrel.Pantrel.metainfo.xml
#   share/man/man1/pantrel.1.gz                   the manual page
#   share/doc/pantrel/copyright, changelog.gz
# The program finds its help pages and add-ons relative to its own folder, so the
# same build works under any prefix.
install(TARGETS pantrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PANTREL_HELP_SOURCES} DESTINATION ${CMAKE_INSTALL_DATADIR}/pantrel/help)
install(DIRECTORY DESTINATION ${CMAKE_INSTALL_LIBDIR}/pantrel/add-ons/Tracker)
install(FILES ${CMAKE_SOURCE_DIR}/data/pantrel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/data/pantrel.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons FILES_MATCHING PATTERN "*.png")
install(FILES ${CMAKE_SOURCE_DIR}/data/org.pantrel.Pantrel.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The package version carries the build: 0.71+git<commit time, UTC>.<commit>, so
# that a package built from a later commit upgrades the one before. The version is
# read again whenever HEAD moves (its reflog changes).
set(PANTREL_MAINTAINER "Pantrel developers <pantrel@example.org>" CACHE STRING "The package's maintainer")
set(PANTREL_PACKAGE_VERSION ${PROJECT_VERSION})
set(PANTREL_CHANGELOG_TOP "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} log -1
      --date=format-local:%Y%m%d%H%M%S "--format=%cd.%h|%cD"
    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE git_status ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} rev-parse --path-format=absolute --git-path logs/HEAD
    OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(git_status EQUAL 0 AND commit MATCHES "^([0-9]+\\.[0-9a-f]+)\\|(.+)$")
    set(PANTREL_PACKAGE_VERSION "${PROJECT_VERSION}+git${CMAKE_MATCH_1}")
    set(PANTREL_CHANGELOG_TOP "pantrel (${PANTREL_PACKAGE_VERSION}) unstable; urgency=medium\n\n  * Built from the sources of commit ${CMAKE_MATCH_1}.\n\n -- ${PANTREL_MAINTAINER}  ${CMAKE_MATCH_2}\n\n")
  endif()
  if(head_log AND EXISTS "${head_log}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${head_log}")
  endif()
endif()

# The manual page and the changelog, compressed as Debian wants them (no name or time inside).
configure_file(${CMAKE_SOURCE_DIR}/data/changelog.in ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/pantrel.1.gz ${CMAKE_BINARY_DIR}/package/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_SOURCE_DIR}/docs/pantrel.1 > ${CMAKE_BINARY_DIR}/package/pantrel.1.gz
  COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_BINARY_DIR}/package/changelog > ${CMAKE_BINARY_DIR}/package/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/pantrel.1 ${CMAKE_BINARY_DIR}/package/changelog
  COMMENT "Compressing the manual page and the changelog")
add_custom_target(pantrel_package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/package/pantrel.1.gz ${CMAKE_BINARY_DIR}/package/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/package/pantrel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/data/copyright ${CMAKE_BINARY_DIR}/package/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pantrel)

set(CPACK_PACKAGE_NAME pantrel)
set(CPACK_PACKAGE_VENDOR "Pantrel")
set(CPACK_PACKAGE_CONTACT "${PANTREL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keyboard-driven file manager with side-by-side panes")
# The long description, in lines of at most 80 characters as Debian wants them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Pantrel shows one to ten folders side by side, each as a list with icon,"
  "name, size, date and permissions. Marked entries are copied, moved, linked"
  "or sent to the Trash with the function keys or by dragging, each transfer in"
  "a window with progress bars and an overwrite question. Archives (zip, tar,"
  "7z) and FTP servers open in a pane like folders, and a search lists its"
  "results in a pane. It lists huge folders fast, follows changes on disk by"
  "itself and remembers its panes, sort orders and column widths between runs.")
set(CPACK_PACKAGE_VERSION ${PANTREL_PACKAGE_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Libraries from dpkg-shlibdeps; programs and data it hands work to by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# qt6-svg-plugins holds Qt's SVG image and icon plugins from Debian 13 on;
# in Debian 12 they come with libqt6svg6.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-svg-plugins | libqt6svg6, shared-mime-info, xdg-utils, file")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "adwaita-icon-theme")
include(CPack)

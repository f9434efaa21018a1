# Installs the program in a folder of its own, with the files it reads from beside
# it, a command on the path, the desktop entry, the AppStream metainfo and the icon.
include(GNUInstallDirs)

set(ECHOTRAP_APP_ID org.example.Echotrap)
set(ECHOTRAP_INSTALL_PROGRAMDIR lib/echotrap CACHE STRING
    "Folder, relative to the prefix, that holds the program with its skin and hand cursor")
set(ECHOTRAP_SCREENSHOTS_URL "${ECHOTRAP_HOME_PAGE}docs/screenshots" CACHE STRING
    "Where the screenshots named in the AppStream metainfo are published")

if(NOT TARGET echotrap)
    return()
endif()

set(programdir ${ECHOTRAP_INSTALL_PROGRAMDIR})
set(resources ${PROJECT_SOURCE_DIR}/resources)
set(desktop ${PROJECT_SOURCE_DIR}/desktop)
set(staged ${CMAKE_BINARY_DIR}/desktop)
# Everything goes into one component, so that a trial install (the tests make one)
# writes its own manifest and leaves install_manifest.txt of the real install alone.
set(component COMPONENT echotrap)

# The program links no libraries of its own.
set_target_properties(echotrap PROPERTIES INSTALL_RPATH "")
install(TARGETS echotrap RUNTIME DESTINATION ${programdir} ${component})
install(FILES ${resources}/cursors/HAND-M.CUR DESTINATION ${programdir} ${component})
install(FILES ${resources}/skin/x/o.cjs DESTINATION ${programdir}/x ${component})

# The command is a relative link, so the tree can move (DESTDIR, another prefix); the
# program finds its own folder by its real path, not by the link's.
file(RELATIVE_PATH target /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${programdir}/echotrap)
file(MAKE_DIRECTORY ${staged})
file(CREATE_LINK ${target} ${staged}/echotrap SYMBOLIC)
install(FILES ${staged}/echotrap DESTINATION ${CMAKE_INSTALL_BINDIR} ${component})

configure_file(${desktop}/${ECHOTRAP_APP_ID}.metainfo.xml.in
    ${staged}/${ECHOTRAP_APP_ID}.metainfo.xml @ONLY)
install(FILES ${desktop}/${ECHOTRAP_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications ${component})
install(FILES ${staged}/${ECHOTRAP_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo ${component})

foreach(size 16 24 32 48 64 128 256)
    install(FILES ${resources}/icons/echotrap-${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME echotrap.png ${component})
endforeach()

# The manual page, and the copyright and changelog a Debian package carries; the
# compressed copies are made with gzip -n so that they are the same in every build.
configure_file(${PROJECT_SOURCE_DIR}/packaging/echotrap.1 ${staged}/echotrap.1 @ONLY)
find_program(GZIP gzip REQUIRED)
add_custom_command(
    OUTPUT ${staged}/echotrap.1.gz ${staged}/changelog.gz
    COMMAND ${GZIP} -9 -n -c ${staged}/echotrap.1 > ${staged}/echotrap.1.gz
    COMMAND ${GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${staged}/changelog.gz
    DEPENDS ${staged}/echotrap.1 ${PROJECT_SOURCE_DIR}/packaging/changelog
    COMMENT "Compressing the manual page and the changelog")
add_custom_target(echotrap_documents ALL DEPENDS ${staged}/echotrap.1.gz ${staged}/changelog.gz)
install(FILES ${staged}/echotrap.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 ${component})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${staged}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/echotrap ${component})

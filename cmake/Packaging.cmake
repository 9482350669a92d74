# Installs the programs' desktop files, icons, manual pages and shell completion, and builds the
# Debian package.
# Included after every add_subdirectory, so its last install steps see all the programs.
include(GNUInstallDirs)
# Elsewhere the programs' own install rules are all there is; the rest is for Linux desktops.
if(NOT UNIX OR APPLE)
    return()
endif()

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(K7_DESKTOP_ID it.corvalta.k7programmer)
set(K7_PACKAGE_MAINTAINER "k7programmer developers <k7programmer@example.org>"
    CACHE STRING "Name and address in the package's Maintainer field")
set(K7_PROJECT_URL "https://example.org/k7programmer"
    CACHE STRING "Home page named in the AppStream metainfo; screenshots lie under it")
set(K7_PROJECT_LICENSE "LicenseRef-proprietary"
    CACHE STRING "SPDX licence expression of the program, for the AppStream metainfo")
set(K7_DEB_RELEASE 1)
set(K7_DEB_VERSION ${PROJECT_VERSION}-${K7_DEB_RELEASE})

set(k7dist ${PROJECT_SOURCE_DIR}/dist)
set(k7generated ${PROJECT_BINARY_DIR}/dist)

install(FILES ${k7dist}/${K7_DESKTOP_ID}.desktop ${k7dist}/${K7_DESKTOP_ID}.station.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${k7dist}/icons/${K7_DESKTOP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 22 24 32 48 64 128 256)
    install(FILES ${k7dist}/icons/${K7_DESKTOP_ID}-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${K7_DESKTOP_ID}.png)
endforeach()

configure_file(${k7dist}/${K7_DESKTOP_ID}.metainfo.xml.in
               ${k7generated}/${K7_DESKTOP_ID}.metainfo.xml @ONLY)
install(FILES ${k7generated}/${K7_DESKTOP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

install(FILES ${k7dist}/man/k7programmer.1 ${k7dist}/man/k7sim.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion loads this on the first Tab after "k7cli".
install(FILES ${k7dist}/bash-completion/k7cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# Debian wants manual pages compressed, reproducibly (no name, no time stamp); this runs after
# every folder's install rules, so it takes in the pages other folders install too.
install(CODE "
    foreach(page k7programmer.1 k7cli.1 k7sim.1)
        set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/\${page}\")
        if(EXISTS \"\${path}\")
            execute_process(COMMAND gzip -9 -n -f \"\${path}\" COMMAND_ERROR_IS_FATAL ANY)
        endif()
    endforeach()
")

configure_file(${k7dist}/debian/changelog.in ${k7generated}/changelog.Debian @ONLY)
install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
    execute_process(COMMAND gzip -9 -n -c \"${k7generated}/changelog.Debian\"
        OUTPUT_FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/changelog.Debian.gz\"
        COMMAND_ERROR_IS_FATAL ANY)
")
install(FILES ${k7dist}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME k7programmer)
set(CPACK_PACKAGE_VENDOR "Corvalta Elettronica")
set(CPACK_PACKAGE_CONTACT ${K7_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "program the configuration of K7 radio receivers")
# Lines under 80 columns, as Debian's description field wants them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "A bench tool that reads the 64-byte configuration memory of a K7 radio"
    "receiver over a serial port, shows its operating parameters (alarm time,"
    "first and last strip code, high or low tones) for editing in an Italian"
    "window, and writes them back."
    "The package also holds k7cli, which reads, writes and verifies receivers"
    "from the command line and in batches, and k7sim, a receiver emulator on a"
    "pseudo-terminal for training and demonstrations.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${K7_DEB_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${K7_PROJECT_URL})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

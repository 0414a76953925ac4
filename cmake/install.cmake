# SPDX-License-Identifier: GPL-3.0-or-later
# Installation in the FHS places, and the Debian package cpack makes of it:
#   cmake --install <build> [--prefix /usr]
#   cpack --config <build>/CPackDeb.cmake          (from a Release build)
include(GNUInstallDirs)

install(TARGETS fwupgrade fwpack routersim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (cpack's, `cmake --install --strip`) also drops the
# compiler's notes, as Debian's own packaging does.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        foreach(program fwupgrade fwpack routersim)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/\${program}\" COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
    endif()")

set(data ${PROJECT_SOURCE_DIR}/data)
# Manual pages and the changelog go in gzip-compressed, as Debian wants them
# (-n: no name or time stamp, so the bytes do not change from build to build).
set(compressed)
foreach(file man/fwupgrade.1 man/fwpack.1 man/routersim.1 changelog)
    set(gz ${CMAKE_BINARY_DIR}/data/${file}.gz)
    get_filename_component(dir ${gz} DIRECTORY)
    add_custom_command(OUTPUT ${gz}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND gzip -9nc ${data}/${file} > ${gz}
        DEPENDS ${data}/${file})
    list(APPEND compressed ${gz})
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed})
install(FILES ${CMAKE_BINARY_DIR}/data/man/fwupgrade.1.gz ${CMAKE_BINARY_DIR}/data/man/fwpack.1.gz
              ${CMAKE_BINARY_DIR}/data/man/routersim.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/data/changelog.gz ${data}/doc/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${data}/applications/fwupgrade.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${data}/metainfo/io.github.fwupgrade.fwupgrade.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# Where bash-completion looks (under every folder of XDG_DATA_DIRS).
install(FILES ${data}/completions/fwupgrade ${data}/completions/fwpack ${data}/completions/routersim
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${data}/lintian/fwupgrade DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides)
install(DIRECTORY ${data}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
        FILES_MATCHING PATTERN "fwupgrade.png" PATTERN "fwupgrade.svg")

set(CPACK_PACKAGE_NAME fwupgrade)
set(CPACK_PACKAGE_VENDOR "fwupgrade maintainers")
# The project's own address, as in data/doc/copyright and data/changelog.
set(CPACK_PACKAGE_CONTACT "fwupgrade maintainers <maintainers@fwupgrade.org>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/fwupgrade/fwupgrade")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "upgrade the firmware of small office and home routers")
set(CPACK_PACKAGE_DESCRIPTION
    "fwupgrade upgrades the firmware of small office and home routers over the\n"
    "local network (TFTP for a router in recovery mode, HTTP for a normal router,\n"
    "FTP for old firmware) and reads a router's ROM data back into a file. The\n"
    "firmware package travels appended to the program's own executable. fwpack\n"
    "makes such packages. routersim simulates routers for tests.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from dpkg-shlibdeps; the Qt platform plugins (the
# offscreen one of headless runs among them) are loaded at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# fwpack strips the program it appends a package to (binutils' strip).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "binutils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Under their usual names the configurations would make CMake claim the
# target names "package" and "package_source", and our package library has
# the first.
set(CPACK_OUTPUT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackDeb.cmake)
set(CPACK_SOURCE_OUTPUT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackDebSource.cmake)
include(CPack)

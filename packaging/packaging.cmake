# Packages made by CPack from the installation layout:
#  - a .deb that puts the layout in /opt/tolvik and adds what a desktop system
#    expects: /usr/bin links, a menu entry, the icon, a manual page, the
#    copyright and changelog, and config.ini writable by the group dialout;
#  - a portable .tar.gz of the layout alone, to unpack and run in place.
# Included at the end of the top CMakeLists.txt, so every executable is known.

# Both are made for Linux; a Windows installation is deployed as
# docs/windows.md describes.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()

set(TOLVIK_DEB_PREFIX /opt/tolvik)
set(TOLVIK_PACKAGE_MAINTAINER "tolvik developers <tolvik@example.org>"
    CACHE STRING "Maintainer named in the .deb")
set(packaging_dir ${CMAKE_CURRENT_LIST_DIR})
set(staging_dir ${PROJECT_BINARY_DIR}/packaging)

# The changelog is history and keeps its own text; its newest entry has to be
# the version being built.
file(STRINGS ${packaging_dir}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^tolvik \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog starts with \"${changelog_head}\": "
        "add an entry for version ${PROJECT_VERSION} at its top")
endif()

# The desktop system's files exist only in the .deb: with absolute paths and
# EXCLUDE_FROM_ALL they stay out of a plain `cmake --install` and of the archive.
set(system_component system)
set(programs tolvik)
if(TARGET tolvik-cli)
    list(APPEND programs tolvik-cli)
endif()
file(MAKE_DIRECTORY ${staging_dir}/bin)
foreach(program ${programs})
    file(CREATE_LINK ${TOLVIK_DEB_PREFIX}/${program} ${staging_dir}/bin/${program} SYMBOLIC)
    install(FILES ${staging_dir}/bin/${program} DESTINATION /usr/bin
        COMPONENT ${system_component} EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${packaging_dir}/tolvik.desktop DESTINATION /usr/share/applications
    COMPONENT ${system_component} EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/gui/icon.png
    DESTINATION /usr/share/icons/hicolor/256x256/apps RENAME tolvik.png
    COMPONENT ${system_component} EXCLUDE_FROM_ALL)
install(FILES ${packaging_dir}/copyright DESTINATION /usr/share/doc/tolvik
    COMPONENT ${system_component} EXCLUDE_FROM_ALL)
install(FILES ${packaging_dir}/lintian-overrides DESTINATION /usr/share/lintian/overrides
    RENAME tolvik COMPONENT ${system_component} EXCLUDE_FROM_ALL)

# Debian wants these two compressed at the highest level, without a time stamp.
configure_file(${packaging_dir}/tolvik.1.in ${staging_dir}/tolvik.1 @ONLY)
find_program(GZIP_EXECUTABLE gzip REQUIRED)
add_custom_command(OUTPUT ${staging_dir}/tolvik.1.gz ${staging_dir}/changelog.gz
    COMMAND ${GZIP_EXECUTABLE} -9nc ${staging_dir}/tolvik.1 > ${staging_dir}/tolvik.1.gz
    COMMAND ${GZIP_EXECUTABLE} -9nc ${packaging_dir}/changelog > ${staging_dir}/changelog.gz
    DEPENDS ${staging_dir}/tolvik.1 ${packaging_dir}/changelog
    VERBATIM)
add_custom_target(tolvik_package_docs ALL
    DEPENDS ${staging_dir}/tolvik.1.gz ${staging_dir}/changelog.gz)
install(FILES ${staging_dir}/tolvik.1.gz DESTINATION /usr/share/man/man1
    COMPONENT ${system_component} EXCLUDE_FROM_ALL)
install(FILES ${staging_dir}/changelog.gz DESTINATION /usr/share/doc/tolvik
    COMPONENT ${system_component} EXCLUDE_FROM_ALL)

foreach(script postinst postrm)
    configure_file(${packaging_dir}/${script}.in ${staging_dir}/${script} @ONLY)
endforeach()

# Common to both packages.
set(CPACK_PACKAGE_NAME tolvik)
set(CPACK_PACKAGE_VENDOR "tolvik developers")
set(CPACK_PACKAGE_CONTACT "${TOLVIK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "service tool for devices on a serial port")
set(CPACK_PACKAGE_DESCRIPTION "\
A desktop tool with one window for servicing a device attached over a serial
port. Through the device maker's library it writes a firmware image into the
device and, in developer mode, writes a cryptographic key or performs the
identity write (key, serial number and hardware version in one call), after
which it can advance the serial number for the next device.")
set(CPACK_PACKAGE_FILE_NAME tolvik-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# One package from a chosen set of components; which set is decided per
# package in the generator file below.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
# Every component that an install rule names, so nothing installed is left out.
get_cmake_property(CPACK_COMPONENTS_ALL COMPONENTS)
# cpack passes on only variables named CPACK_*; these two are the generator file's.
set(CPACK_TOLVIK_DEB_PREFIX ${TOLVIK_DEB_PREFIX})
set(CPACK_TOLVIK_SYSTEM_COMPONENT ${system_component})
set(CPACK_PROJECT_CONFIG_FILE ${packaging_dir}/per_generator.cmake)

# The .deb.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOLVIK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the binaries link comes from dpkg-shlibdeps. What Qt loads at run time
# does not show there: the X11 platform plugin (platforms/libqxcb.so) comes
# with libqt5gui5 or libqt5gui5-gles, which the list names already, and a
# program built with Qt's SQL module needs the SQLite driver.
if(TARGET Qt5::Sql)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS libqt5sql5-sqlite)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${staging_dir}/postinst ${staging_dir}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

# Packages made by CPack from the installation layout:
#  - two .deb that share the layout in /opt/tolvik, without a file in both:
#    tolvik-cli (the command-line tool, the simulator and the device library,
#    which need no desktop) and tolvik (the window, the station window, the
#    form and what a desktop system expects: menu entries, icons, config.ini
#    writable by the group dialout), which depends on tolvik-cli of its own
#    version for the device library; each with its /usr/bin links, manual
#    pages, copyright and changelog;
#  - a portable .tar.gz of the whole layout alone, to unpack and run in place.
# Included at the end of the top CMakeLists.txt, so every executable is known.

# Both are made for Linux; a Windows installation is deployed as
# docs/windows.md describes.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()

set(TOLVIK_DEB_PREFIX /opt/tolvik)
# The packages' own revision of the program's version: 1.0.2 was first one
# package, tolvik, holding what tolvik-cli holds now, so the split packages of
# the same program need a version above it.
set(TOLVIK_DEB_REVISION 2)
set(TOLVIK_DEB_VERSION ${PROJECT_VERSION}-${TOLVIK_DEB_REVISION})
set(TOLVIK_PACKAGE_MAINTAINER "tolvik developers <tolvik@example.org>"
    CACHE STRING "Maintainer named in the .deb")
set(packaging_dir ${CMAKE_CURRENT_LIST_DIR})
set(staging_dir ${PROJECT_BINARY_DIR}/packaging)

# The changelog is history and keeps its own text; its newest entry has to be
# the version of the packages being built.
file(STRINGS ${packaging_dir}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^tolvik \\(${TOLVIK_DEB_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog starts with \"${changelog_head}\": "
        "add an entry for version ${TOLVIK_DEB_VERSION} at its top")
endif()
# The manual pages carry the date of that entry, not of the build, so that two
# builds of one version make the same pages.
file(STRINGS ${packaging_dir}/changelog changelog_trailer
    REGEX "^ -- .*  [A-Z][a-z][a-z], [0-9]+ [A-Z][a-z][a-z] [0-9][0-9][0-9][0-9] " LIMIT_COUNT 1)
if(NOT changelog_trailer MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    message(FATAL_ERROR "packaging/changelog: the newest entry has no \" -- NAME  DATE\" line")
endif()
set(day ${CMAKE_MATCH_1})
set(year ${CMAKE_MATCH_3})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months "${CMAKE_MATCH_2}" month)
math(EXPR month "${month} + 1")
if(month EQUAL 0)
    message(FATAL_ERROR "packaging/changelog: \"${CMAKE_MATCH_2}\" is no month")
endif()
string(LENGTH "${day}" day_length)
if(day_length EQUAL 1)
    set(day 0${day})
endif()
if(month LESS 10)
    set(month 0${month})
endif()
set(TOLVIK_RELEASE_DATE ${year}-${month}-${day})

# The desktop system's files exist only in the .deb: with absolute paths and
# EXCLUDE_FROM_ALL they stay out of a plain `cmake --install` and of the archive.
# Each package is a group of two components: its part of the layout (from the
# install rules beside each target) and its files under /usr (from here).
set(window_system window_system)
set(commandline_system commandline_system)

# A link in /usr/bin to each program, and a manual page for each, installed
# with the program's package.
set(window_programs tolvik tolvik-station)
set(commandline_programs)
foreach(program tolvik-cli tolvik-devsim)
    if(TARGET ${program})
        list(APPEND commandline_programs ${program})
    endif()
endforeach()
find_program(GZIP_EXECUTABLE gzip REQUIRED)
file(MAKE_DIRECTORY ${staging_dir}/bin)
set(generated_docs)
foreach(package window commandline)
    foreach(program ${${package}_programs})
        file(CREATE_LINK ${TOLVIK_DEB_PREFIX}/${program} ${staging_dir}/bin/${program} SYMBOLIC)
        install(FILES ${staging_dir}/bin/${program} DESTINATION /usr/bin
            COMPONENT ${${package}_system} EXCLUDE_FROM_ALL)
        # Debian wants manual pages compressed at the highest level, without a
        # time stamp.
        configure_file(${packaging_dir}/${program}.1.in ${staging_dir}/${program}.1 @ONLY)
        add_custom_command(OUTPUT ${staging_dir}/${program}.1.gz
            COMMAND ${GZIP_EXECUTABLE} -9nc ${staging_dir}/${program}.1 > ${staging_dir}/${program}.1.gz
            DEPENDS ${staging_dir}/${program}.1
            VERBATIM)
        list(APPEND generated_docs ${staging_dir}/${program}.1.gz)
        install(FILES ${staging_dir}/${program}.1.gz DESTINATION /usr/share/man/man1
            COMPONENT ${${package}_system} EXCLUDE_FROM_ALL)
    endforeach()
endforeach()

add_custom_command(OUTPUT ${staging_dir}/changelog.gz
    COMMAND ${GZIP_EXECUTABLE} -9nc ${packaging_dir}/changelog > ${staging_dir}/changelog.gz
    DEPENDS ${packaging_dir}/changelog
    VERBATIM)
add_custom_target(tolvik_package_docs ALL DEPENDS ${generated_docs} ${staging_dir}/changelog.gz)

# Each package has its own copyright, changelog and lintian overrides.
foreach(name_and_component tolvik:${window_system} tolvik-cli:${commandline_system})
    string(REPLACE ":" ";" name_and_component ${name_and_component})
    list(GET name_and_component 0 name)
    list(GET name_and_component 1 component)
    install(FILES ${packaging_dir}/copyright
        DESTINATION /usr/share/doc/${name} COMPONENT ${component} EXCLUDE_FROM_ALL)
    # A version with a revision is a packaging of its own: its changelog has
    # Debian's name for one.
    install(FILES ${staging_dir}/changelog.gz DESTINATION /usr/share/doc/${name}
        RENAME changelog.Debian.gz COMPONENT ${component} EXCLUDE_FROM_ALL)
    install(FILES ${packaging_dir}/lintian-overrides DESTINATION /usr/share/lintian/overrides
        RENAME ${name} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

# The station's entry opens a station file, from a file manager or a
# shortcut the engineer makes for the bench.
install(FILES ${packaging_dir}/tolvik.desktop ${packaging_dir}/tolvik-station.desktop
    DESTINATION /usr/share/applications COMPONENT ${window_system} EXCLUDE_FROM_ALL)
# Where software centres look for what to list (AppStream).
configure_file(${packaging_dir}/org.example.tolvik.metainfo.xml
    ${staging_dir}/org.example.tolvik.metainfo.xml @ONLY)
install(FILES ${staging_dir}/org.example.tolvik.metainfo.xml DESTINATION /usr/share/metainfo
    COMPONENT ${window_system} EXCLUDE_FROM_ALL)
# The archive's own copy of the terms, at its top; a .deb has its own in
# /usr/share/doc (per_generator.cmake leaves this component out of them).
install(FILES ${packaging_dir}/copyright DESTINATION . COMPONENT archive_docs EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/gui/icon.png
    DESTINATION /usr/share/icons/hicolor/256x256/apps RENAME tolvik.png
    COMPONENT ${window_system} EXCLUDE_FROM_ALL)
install(FILES ${packaging_dir}/icons/tolvik-48.png
    DESTINATION /usr/share/icons/hicolor/48x48/apps RENAME tolvik.png
    COMPONENT ${window_system} EXCLUDE_FROM_ALL)
install(FILES ${packaging_dir}/icons/tolvik.svg
    DESTINATION /usr/share/icons/hicolor/scalable/apps
    COMPONENT ${window_system} EXCLUDE_FROM_ALL)

foreach(script preinst postinst postrm)
    configure_file(${packaging_dir}/${script}.in ${staging_dir}/${script} @ONLY)
endforeach()

# Common to all packages.
set(CPACK_PACKAGE_NAME tolvik)
set(CPACK_PACKAGE_VENDOR "${TOLVIK_VENDOR}")
set(CPACK_PACKAGE_CONTACT "${TOLVIK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${TOLVIK_SUMMARY}")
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
# Which components go into which package is decided per generator in the
# generator file below: one .deb per group, one archive of everything.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
# Every component that an install rule names, so nothing installed is left out.
get_cmake_property(CPACK_COMPONENTS_ALL COMPONENTS)
# cpack passes on only variables named CPACK_*; these are the generator file's.
set(CPACK_TOLVIK_DEB_PREFIX ${TOLVIK_DEB_PREFIX})
set(CPACK_TOLVIK_SYSTEM_COMPONENTS ${window_system} ${commandline_system})
set(CPACK_PROJECT_CONFIG_FILE ${packaging_dir}/per_generator.cmake)

# The .deb packages.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOLVIK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TOLVIK_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package folder's parents are the system's: none of the packages lists
# /opt, so that removing them never removes it.
set(CPACK_POST_BUILD_SCRIPTS ${packaging_dir}/leave_parents_alone.cmake)

# What the binaries link comes from dpkg-shlibdeps. What Qt loads at run time
# does not show there: both front ends keep the production record through Qt's
# SQL drivers, SQLite's for a file and PostgreSQL's for a server (where the
# build has libpq); only tolvik-cli's files use them. The window's X11 platform plugin (platforms/libqxcb.so)
# comes with libqt5gui5 or libqt5gui5-gles, which its list names already.
set(qt_plugins)
if(TARGET Qt5::Sql)
    string(APPEND qt_plugins "libqt5sql5-sqlite, ")
    if(TARGET PkgConfig::LIBPQ)
        string(APPEND qt_plugins "libqt5sql5-psql, ")
    endif()
endif()

set(CPACK_DEBIAN_COMMANDLINE_PACKAGE_NAME tolvik-cli)
string(REGEX REPLACE ", $" "" CPACK_DEBIAN_COMMANDLINE_PACKAGE_DEPENDS "${qt_plugins}")
# The single tolvik package before the split held tolvik-cli's files too
# (the device library among them): tolvik-cli takes them over from it, and
# the old package has to be upgraded (to the window alone) with it.
set(CPACK_DEBIAN_COMMANDLINE_PACKAGE_REPLACES "tolvik (<< ${TOLVIK_DEB_VERSION})")
set(CPACK_DEBIAN_COMMANDLINE_PACKAGE_BREAKS "tolvik (<< ${TOLVIK_DEB_VERSION})")
set(CPACK_DEBIAN_COMMANDLINE_DESCRIPTION "\
${TOLVIK_CLI_SUMMARY}
tolvik-cli writes a firmware image, a cryptographic key, or the identity
(key, serial number and hardware version in one call) into a device attached
over a serial port, through the device maker's library, which comes with it;
it can take serial numbers from a production record and print that record.
It needs no desktop, for production benches and scripts.
.
The package also holds tolvik-devsim, a simulated device on a
pseudo-terminal, for trying the tools without hardware.")

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME tolvik)
# The window keeps no record and links no SQL: its package asks for no driver.
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "tolvik-cli (= ${TOLVIK_DEB_VERSION})")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION "\
${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
${CPACK_PACKAGE_DESCRIPTION}
.
The package also holds tolvik-station, the window of a production bench of
many sockets: a tile per socket, each written by a tolvik-cli worker of its
own, with the job pinned by the engineer's station file.")
# config.ini is the window's: made by its package, kept by an upgrade, removed
# by a purge.
set(CPACK_DEBIAN_WINDOW_PACKAGE_CONTROL_EXTRA
    ${staging_dir}/preinst ${staging_dir}/postinst ${staging_dir}/postrm)
set(CPACK_DEBIAN_COMMANDLINE_PACKAGE_CONTROL_EXTRA ${staging_dir}/preinst)

include(CPack)
cpack_add_component_group(window)
cpack_add_component_group(commandline)
# The default component (see the top CMakeLists.txt) is the window's part of
# the layout.
cpack_add_component(${CMAKE_INSTALL_DEFAULT_COMPONENT_NAME} GROUP window)
cpack_add_component(${window_system} GROUP window)
cpack_add_component(commandline GROUP commandline)
cpack_add_component(${commandline_system} GROUP commandline)

# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS).
# cpack lists every parent folder of the package's files in its data archive,
# /opt among them. dpkg removes a folder that a package lists when the last
# package listing it goes and it is empty, so the purge of the last of our
# packages took the system's empty /opt with it. /opt belongs to the system
# (Debian's base system makes it without any package listing it); only
# /opt/tolvik and below are ours. The entry ./opt/ is taken out of each .deb's
# data archive here; every other entry, the checksums and the control part
# are left as made. (lintian's missing-intermediate-directory for opt/ is
# overridden for this reason.)
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()
find_program(AR ar REQUIRED)
find_program(TAR tar REQUIRED)
find_program(GZIP gzip REQUIRED)

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT deb MATCHES "\\.deb$")
        continue()
    endif()
    set(work "${deb}.parts")
    file(REMOVE_RECURSE "${work}")
    file(MAKE_DIRECTORY "${work}")
    execute_process(COMMAND ${AR} t "${deb}" OUTPUT_VARIABLE members
        OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" members "${members}")
    if(NOT members STREQUAL "debian-binary;control.tar.gz;data.tar.gz")
        message(FATAL_ERROR "${deb}: unexpected members ${members}")
    endif()
    execute_process(COMMAND ${AR} x "${deb}" WORKING_DIRECTORY "${work}"
        COMMAND_ERROR_IS_FATAL ANY)
    # The archive is made again from its unpacked files, in its own order,
    # with owners, modes and times as they were.
    execute_process(COMMAND ${TAR} -tzf data.tar.gz WORKING_DIRECTORY "${work}"
        OUTPUT_VARIABLE entries COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE "(^|\n)\\./opt/?\n" "\\1" entries "${entries}")
    file(WRITE "${work}/entries" "${entries}")
    file(MAKE_DIRECTORY "${work}/data")
    execute_process(COMMAND ${TAR} -xpzf ../data.tar.gz --same-owner --numeric-owner
        WORKING_DIRECTORY "${work}/data" COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE "${work}/data.tar.gz")
    execute_process(COMMAND ${TAR} -cf ../data.tar --format=gnu --owner=0 --group=0 --numeric-owner
        --no-recursion --verbatim-files-from -T ../entries
        WORKING_DIRECTORY "${work}/data" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${GZIP} -9n data.tar WORKING_DIRECTORY "${work}"
        COMMAND_ERROR_IS_FATAL ANY)
    # dpkg reads the members in this order.
    file(REMOVE "${deb}")
    execute_process(COMMAND ${AR} rc "${deb}" debian-binary control.tar.gz data.tar.gz
        WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${work}")
endforeach()

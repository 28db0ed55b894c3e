# Read by cpack once for each generator.
if(CPACK_GENERATOR STREQUAL "DEB")
    # Absolute destinations (/usr/...) land in the package only through
    # DESTDIR, and then the layout goes to CPACK_INSTALL_PREFIX.
    set(CPACK_SET_DESTDIR ON)
    set(CPACK_INSTALL_PREFIX ${CPACK_TOLVIK_DEB_PREFIX})
    set(CPACK_PACKAGING_INSTALL_PREFIX ${CPACK_TOLVIK_DEB_PREFIX})
    # One package per group: tolvik and tolvik-cli.
    set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
    list(REMOVE_ITEM CPACK_COMPONENTS_ALL archive_docs)
    # Each package's description starts with its own summary line; the common
    # summary would otherwise be put in front of it.
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")
else()
    # The archive is the portable layout alone, under one top folder.
    list(REMOVE_ITEM CPACK_COMPONENTS_ALL ${CPACK_TOLVIK_SYSTEM_COMPONENTS})
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()

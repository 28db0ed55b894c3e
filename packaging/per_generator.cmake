# Read by cpack once for each package it makes.
if(CPACK_GENERATOR STREQUAL "DEB")
    # Absolute destinations (/usr/...) land in the package only through
    # DESTDIR, and then the layout goes to CPACK_INSTALL_PREFIX.
    set(CPACK_SET_DESTDIR ON)
    set(CPACK_INSTALL_PREFIX ${CPACK_TOLVIK_DEB_PREFIX})
    set(CPACK_PACKAGING_INSTALL_PREFIX ${CPACK_TOLVIK_DEB_PREFIX})
else()
    # The archive is the portable layout alone, under one top folder.
    list(REMOVE_ITEM CPACK_COMPONENTS_ALL ${CPACK_TOLVIK_SYSTEM_COMPONENT})
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()

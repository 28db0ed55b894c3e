# Windows resources for an executable or DLL of the project: the icon, the
# version information (product, version, company and description, as the
# packages give them) and, for a program, its application manifest (asInvoker,
# per-monitor DPI awareness, long paths). Read back from the built files by
# tests/windows/check-resources.
#
#   tolvik_windows_resources(TARGET DESCRIPTION text [PROGRAM])
set(TOLVIK_WINDOWS_PACKAGING ${CMAKE_CURRENT_LIST_DIR}/../packaging/windows)
set(TOLVIK_WINDOWS_ICON ${CMAKE_CURRENT_LIST_DIR}/../packaging/icons/tolvik.ico)

function(tolvik_windows_resources target)
    cmake_parse_arguments(ARG "PROGRAM" "DESCRIPTION" "" ${ARGN})
    if(NOT WIN32)
        return()
    endif()
    set(TOLVIK_RC_DESCRIPTION "${ARG_DESCRIPTION}")
    set(TOLVIK_RC_INTERNAL_NAME ${target})
    # Four numbers, as Windows keeps a version.
    string(REPLACE "." ";" parts "${PROJECT_VERSION}.0.0.0")
    list(SUBLIST parts 0 4 parts)
    string(REPLACE ";" "," TOLVIK_RC_VERSION_COMMAS "${parts}")
    string(REPLACE ";" "." TOLVIK_RC_VERSION_DOTS "${parts}")
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
    file(TO_CMAKE_PATH "${TOLVIK_WINDOWS_ICON}" icon)
    get_filename_component(icon "${icon}" ABSOLUTE)
    if(ARG_PROGRAM)
        set(TOLVIK_RC_FILE_NAME ${target}.exe)
        set(TOLVIK_RC_FILE_TYPE VFT_APP)
        configure_file(${TOLVIK_WINDOWS_PACKAGING}/app.manifest.in ${out}/app.manifest @ONLY)
        # 1 is CREATEPROCESS_MANIFEST_RESOURCE_ID, 24 RT_MANIFEST.
        set(TOLVIK_RC_MANIFEST "1 24 \"${out}/app.manifest\"")
    else()
        set(TOLVIK_RC_FILE_NAME ${target}.dll)
        set(TOLVIK_RC_FILE_TYPE VFT_DLL)
        set(TOLVIK_RC_MANIFEST "")
    endif()
    # The first icon group is the one Explorer shows.
    set(TOLVIK_RC_ICON "1 ICON \"${icon}\"")
    configure_file(${TOLVIK_WINDOWS_PACKAGING}/version.rc.in ${out}/version.rc @ONLY)
    target_sources(${target} PRIVATE ${out}/version.rc)
    set_property(SOURCE ${out}/version.rc APPEND PROPERTY OBJECT_DEPENDS ${icon})
    if(ARG_PROGRAM)
        set_property(SOURCE ${out}/version.rc APPEND PROPERTY OBJECT_DEPENDS ${out}/app.manifest)
    endif()
endfunction()

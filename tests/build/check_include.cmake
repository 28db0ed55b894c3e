# cmake -DCOMPILER=... -DPIC=... -DFLAGS=<layer>_flags.cmake -DPROBE=... -DHEADER=...
#       -DEXPECTED=refused|compiles -P
# Compiles PROBE (syntax only), which includes HEADER of a layer, with the
# include path and definitions of one layer, as a target linking that layer
# would.
include(${FLAGS})
# Qt requires position-independent code where the platform has such a flag.
set(arguments -std=c++17 ${PIC} -fsyntax-only)
foreach(dir IN LISTS INCLUDES)
    list(APPEND arguments -I${dir})
endforeach()
foreach(definition IN LISTS DEFINITIONS)
    list(APPEND arguments -D${definition})
endforeach()
execute_process(COMMAND ${COMPILER} ${arguments} ${PROBE}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)

if(EXPECTED STREQUAL "compiles")
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "the probe should compile with these includes:\n${output}")
    endif()
    message(STATUS "${HEADER} is found")
    return()
endif()
if(status EQUAL 0)
    message(FATAL_ERROR "${HEADER} was found from a layer that may not use it; include path:\n${INCLUDES}")
endif()
# Refused, and for the right reason: the header itself was not found.
string(REPLACE "." "\\." header_pattern "${HEADER}")
if(NOT output MATCHES "${header_pattern}")
    message(FATAL_ERROR "the probe failed, but not on ${HEADER}:\n${output}")
endif()
message(STATUS "refused as expected:\n${output}")

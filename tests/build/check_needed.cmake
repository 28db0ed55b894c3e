# cmake -DREADELF=... -DPROGRAM=... -P check_needed.cmake
# Reads the program's dynamic section and fails when it needs a GUI library.
execute_process(COMMAND ${READELF} -d ${PROGRAM}
    RESULT_VARIABLE status OUTPUT_VARIABLE dynamic ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} -d ${PROGRAM} failed: ${errors}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" entries "${dynamic}")
set(needed)
foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" library "${entry}")
    list(APPEND needed ${library})
endforeach()
message(STATUS "${PROGRAM} needs: ${needed}")

# Not vacuous: the section was read and the program does use Qt.
if(NOT needed MATCHES "(^|;)libQt5Core\\.so")
    message(FATAL_ERROR "libQt5Core is not among the needed libraries: ${needed}")
endif()
foreach(library IN LISTS needed)
    if(library MATCHES "^lib(Qt5Widgets|Qt5Gui|Qt5UiTools|png)")
        message(FATAL_ERROR "${PROGRAM} needs the GUI library ${library}")
    endif()
endforeach()

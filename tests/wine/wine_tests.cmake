# Running the Windows test programs of a cross build under Wine, from ctest.
# Included by tests/CMakeLists.txt when cross-building for Windows with Wine
# as the emulator; tolvik_add_test then runs each test through
# run_under_wine.cmake with what this file gathers.

# Qt's DLLs and plugins from the kit the build uses.
get_target_property(_qt_core Qt5::Core IMPORTED_LOCATION_RELEASE)
if(NOT _qt_core)
    get_target_property(_qt_core Qt5::Core LOCATION)
endif()
get_filename_component(_qt_bin "${_qt_core}" DIRECTORY)
get_target_property(_qt_platform Qt5::QWindowsIntegrationPlugin IMPORTED_LOCATION_RELEASE)
get_filename_component(_qt_plugins "${_qt_platform}" DIRECTORY)
get_filename_component(_qt_plugins "${_qt_plugins}" DIRECTORY)

# The compiler's runtime DLLs (libgcc_s_seh-1 on 64 bit, libgcc_s_dw2-1 on
# 32 bit, libstdc++-6, libwinpthread-1), found where the compiler keeps them.
set(_path_dirs "${_qt_bin}")
foreach(dll libgcc_s_seh-1.dll libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
        OUTPUT_VARIABLE _dll OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${_dll}" AND EXISTS "${_dll}")
        get_filename_component(_dll "${_dll}" REALPATH)
        get_filename_component(_dll_dir "${_dll}" DIRECTORY)
        list(APPEND _path_dirs "${_dll_dir}")
    endif()
endforeach()
list(REMOVE_DUPLICATES _path_dirs)

# Qt's offscreen platform on Windows draws text only with the fonts of a
# folder of its own (QT_QPA_FONTDIR); the host's DejaVu fonts serve, so that
# the tests that look at painted text see some.
find_path(TOLVIK_TEST_FONT_DIR DejaVuSans.ttf
    PATHS /usr/share/fonts/truetype/dejavu NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT TOLVIK_TEST_FONT_DIR)
    message(WARNING "No DejaVu fonts (fonts-dejavu-core): tests under Wine will paint no text")
    set(TOLVIK_TEST_FONT_DIR "")
endif()

# The build tree's own Wine prefix, made once before the first test.
set(TOLVIK_WINE_SETTINGS ${PROJECT_BINARY_DIR}/tests/wine_settings.cmake)
file(WRITE ${TOLVIK_WINE_SETTINGS}
"set(WINE \"${CMAKE_CROSSCOMPILING_EMULATOR}\")
set(WINEPREFIX \"${PROJECT_BINARY_DIR}/wine\")
set(DLL_DIRS \"${_path_dirs}\")
set(QT_PLUGINS \"${_qt_plugins}\")
set(FONT_DIR \"${TOLVIK_TEST_FONT_DIR}\")
")
add_test(NAME wine_prefix
    COMMAND ${CMAKE_COMMAND} -DSETTINGS=${TOLVIK_WINE_SETTINGS} -DSETUP=ON
        -P ${CMAKE_CURRENT_LIST_DIR}/run_under_wine.cmake)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300)

# Adds test name, which runs the QtTest program target under Wine.
function(tolvik_add_wine_test name target)
    add_test(NAME ${name}
        COMMAND ${CMAKE_COMMAND} -DSETTINGS=${TOLVIK_WINE_SETTINGS}
            -DPROGRAM=$<TARGET_FILE:${target}>
            -DREPORT=${CMAKE_CURRENT_BINARY_DIR}/${name}.txt
            -P ${PROJECT_SOURCE_DIR}/tests/wine/run_under_wine.cmake)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_prefix TIMEOUT 300)
endfunction()

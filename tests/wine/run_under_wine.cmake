# cmake -DSETTINGS=wine_settings.cmake -DPROGRAM=tst_x.exe -DREPORT=tst_x.txt -P run_under_wine.cmake
# cmake -DSETTINGS=wine_settings.cmake -DSETUP=ON -P run_under_wine.cmake
#
# Runs one QtTest program under Wine in the build tree's prefix, headless,
# and prints its report; fails when the program does. With SETUP, makes the
# prefix instead.
include(${SETTINGS})

set(ENV{WINEPREFIX} "${WINEPREFIX}")
set(ENV{WINEDEBUG} "-all")
# No offer to install Wine's .NET and browser add-ons.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
# Without a display Wine starts no desktop window on some X server that a
# later run, the window's end to end, would then not get.
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})

if(SETUP)
    # Before WINEPATH is set: a prefix made with it lacks Windows' own folders
    # on its PATH and fails to start.
    unset(ENV{WINEPATH})
    execute_process(COMMAND ${WINE} wineboot -i RESULT_VARIABLE status TIMEOUT 240)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "wineboot failed: ${status}")
    endif()
    return()
endif()

# A Unix path as the program sees it: Z: is the Unix root.
function(windows_path out unix_path)
    string(REPLACE "/" "\\" path "${unix_path}")
    set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()

# Qt's DLLs and the compiler's runtime DLLs, from where they are.
set(wine_path "")
foreach(dir IN LISTS DLL_DIRS)
    windows_path(dir "${dir}")
    string(APPEND wine_path "${dir};")
endforeach()
set(ENV{WINEPATH} "${wine_path}")
# Wine 8.0 hands a Windows program none of the Unix environment's QT_*
# variables; WINEQT_X=v reaches it as QT_X=v.
set(ENV{WINEQT_QPA_PLATFORM} "offscreen")
windows_path(plugins "${QT_PLUGINS}")
set(ENV{WINEQT_PLUGIN_PATH} "${plugins}")
if(FONT_DIR)
    windows_path(fonts "${FONT_DIR}")
    set(ENV{WINEQT_QPA_FONTDIR} "${fonts}")
endif()

# A QtTest program without a console, as under Wine from ctest, sends its
# report to the debugger; a report file is read back instead.
file(REMOVE "${REPORT}")
execute_process(COMMAND ${WINE} ${PROGRAM} -o "${REPORT},txt"
    RESULT_VARIABLE status TIMEOUT 280)
if(EXISTS "${REPORT}")
    file(READ "${REPORT}" report)
    message("${report}")
else()
    message("no report from ${PROGRAM}")
endif()
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} under Wine: ${status}")
endif()

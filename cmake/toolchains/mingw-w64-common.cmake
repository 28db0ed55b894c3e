# What both Windows cross-builds share; the width's own file sets
# CMAKE_SYSTEM_PROCESSOR and TOLVIK_MINGW_TRIPLET, then includes this.
#
# Debian's mingw-w64, posix-threads variant: the win32-threads one has no
# std::mutex or std::thread, which QtTest, spdlog and the logger need.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${TOLVIK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLVIK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TOLVIK_MINGW_TRIPLET}-windres)

# Headers, libraries and packages come from the target's tree and from any
# root given on the command line (-DCMAKE_FIND_ROOT_PATH=<a cross-built Qt>);
# programs from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TOLVIK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine when it is there.
find_program(TOLVIK_WINE wine)
if(TOLVIK_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLVIK_WINE})
endif()

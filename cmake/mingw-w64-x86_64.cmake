# Cross toolchain for the Windows builds: 64-bit mingw-w64 with posix threads (the C++
# runtime's std::thread and friends need them), against the real Windows headers.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KY_MINGW_HOST x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${KY_MINGW_HOST}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KY_MINGW_HOST}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KY_MINGW_HOST}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${KY_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine, each in a prefix and X display of its own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)

# Cross toolchain for the Windows build: 32-bit mingw-w64 with posix threads (the C++
# runtime's std::thread and friends need them), against the real Windows headers. The
# deliverables are 32-bit Windows programs and modules for a 32-bit Ruby.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KY_MINGW_HOST i686-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${KY_MINGW_HOST}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KY_MINGW_HOST}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KY_MINGW_HOST}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${KY_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine (its 32-bit side), each in a prefix and X display of its own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)

# Cross-build for 64-bit Windows with Debian's mingw-w64 (posix threads), the
# test programs run under Wine. Used by ./test-windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program is one self-contained .exe: the runtime of GCC, its C++
# library and winpthreads are linked in, so nothing has to find their DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# FindODBC names odbc32 as "-Wl,-Bstatic -lodbc32 ... -Wl,-Bdynamic", and that
# last switch would bring the C++ runtime DLLs back: end every link static.
set(CMAKE_LINK_SEARCH_END_STATIC ON)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix thread
# model, for std::thread). libstdc++, libgcc and winpthread are linked
# statically so the program needs only DLLs that ship with Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELNORA_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELNORA_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELNORA_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VELNORA_MINGW}-windres)
set(CMAKE_AR ${VELNORA_MINGW}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VELNORA_MINGW}-ranlib CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH /usr/${VELNORA_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Windows 7 and later APIs (known folders, BCrypt, SRW locks).
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DUNICODE -D_UNICODE")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DUNICODE -D_UNICODE")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)

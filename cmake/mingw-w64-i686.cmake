# Cross-compiles for 32-bit Windows with the MinGW-w64 posix-thread compilers (std::mutex and
# std::thread need the posix flavour). Everything is linked statically, so the executable imports
# only DLLs that Windows ships.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TARVO_MINGW_PREFIX i686-w64-mingw32)
find_program(TARVO_MINGW_CC  ${TARVO_MINGW_PREFIX}-gcc-posix)
find_program(TARVO_MINGW_CXX ${TARVO_MINGW_PREFIX}-g++-posix)
find_program(TARVO_MINGW_RC  ${TARVO_MINGW_PREFIX}-windres)
foreach(tool TARVO_MINGW_CC TARVO_MINGW_CXX TARVO_MINGW_RC)
  if(NOT ${tool})
    message(FATAL_ERROR "MinGW-w64 tool missing (${tool}): run tools/setup/setup.sh, or install g++-mingw-w64-i686")
  endif()
endforeach()

set(CMAKE_C_COMPILER ${TARVO_MINGW_CC})
set(CMAKE_CXX_COMPILER ${TARVO_MINGW_CXX})
set(CMAKE_RC_COMPILER ${TARVO_MINGW_RC})

set(CMAKE_FIND_ROOT_PATH /usr/${TARVO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Release executables ship without symbols.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# The Windows programs vosker.exe and install.exe, from the generic sources
# and the back end dos/windows/. Included by the top level when it is
# configured for Windows (with dos/windows/mingw-w64.cmake), which the normal
# build does by itself in build/windows/ when MinGW-w64 is installed.
# Statically linked: they need no DLL beyond the system's own.
set(DOS_WINDOWS_SOURCES
  dos/windows/text.cpp dos/windows/drives.cpp dos/windows/search.cpp dos/windows/files.cpp
  dos/windows/hooks.cpp)

add_library(dos STATIC ${DOS_CORE_SOURCES} ${DOS_SHORT_NAME_SOURCES} ${DOS_WINDOWS_SOURCES})
target_include_directories(dos PUBLIC ${CMAKE_SOURCE_DIR})
# Wide-character calls only: the ...W functions, named as such.
target_compile_definitions(dos PUBLIC WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00 UNICODE _UNICODE)
program_code(dos)

if(TORQIN_WINDOWS_OUTPUT)
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${TORQIN_WINDOWS_OUTPUT})
endif()
foreach(program vosker install)
  if(program STREQUAL vosker)
    set(sources vosker/main.cpp vosker/walker.cpp vosker/remover.cpp)
  else()
    set(sources install/main.cpp install/installer.cpp)
  endif()
  add_executable(${program}_exe ${sources} dos/windows/entry.cpp)
  set_target_properties(${program}_exe PROPERTIES OUTPUT_NAME ${program}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  target_link_libraries(${program}_exe PRIVATE dos)
  target_link_options(${program}_exe PRIVATE -static -static-libgcc -static-libstdc++)
  program_code(${program}_exe)
endforeach()

# A tool of the Windows tests (tests/windows_end_to_end_test.cpp), never
# shipped: holds a file open with no sharing.
add_executable(holdopen_exe tests/windows/holdopen.cpp)
set_target_properties(holdopen_exe PROPERTIES OUTPUT_NAME holdopen
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/tools)
target_compile_definitions(holdopen_exe PRIVATE UNICODE _UNICODE)
target_link_options(holdopen_exe PRIVATE -static -municode)
# And one that says the short name Windows gives a path.
add_executable(shortname_exe tests/windows/shortname.cpp)
set_target_properties(shortname_exe PROPERTIES OUTPUT_NAME shortname
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/tools)
target_compile_definitions(shortname_exe PRIVATE UNICODE _UNICODE)
target_link_options(shortname_exe PRIVATE -static -municode)

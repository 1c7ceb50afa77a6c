# The Windows programs vosker.exe and install.exe, from the generic sources
# and the back end dos/windows/. Included by the top level when it is
# configured for Windows (with dos/windows/mingw-w64.cmake), which the normal
# build does by itself in build/windows/ when MinGW-w64 is installed.
# Statically linked: they need no DLL beyond the system's own.
set(DOS_WINDOWS_SOURCES
  dos/windows/text.cpp dos/windows/drives.cpp dos/windows/search.cpp dos/windows/files.cpp
  dos/windows/hooks.cpp dos/windows/notes.cpp dos/erase_at_once.cpp)

add_library(dos STATIC ${DOS_CORE_SOURCES} ${DOS_SEARCH_SOURCES} ${DOS_SHORT_NAME_SOURCES} ${DOS_SEARCH_SLOT_SOURCES}
  ${DOS_HOST_NOTE_SOURCES} ${DOS_WINDOWS_SOURCES})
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
  add_executable(${program}_exe ${sources} ${program}/command.cpp dos/windows/entry.cpp ${DOS_HOST_COMMAND_SOURCES})
  set_target_properties(${program}_exe PROPERTIES OUTPUT_NAME ${program}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  target_link_libraries(${program}_exe PRIVATE dos)
  # wmain: the arguments as Windows gives them, in UTF-16.
  target_link_options(${program}_exe PRIVATE -static -static-libgcc -static-libstdc++ -municode)
  target_compile_definitions(${program}_exe PRIVATE TORQIN_VERSION="${PROJECT_VERSION}")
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

# The ZIP for Windows users (the target "package" of this build, or cpack
# in build/windows/objects): the two programs, the README written for them
# (packaging/windows/README.txt) and the licence, both with CR LF line
# ends, as Notepad shows them. Not the Linux manual pages: their options and
# settings are the Linux build's.
set(windows_texts)
foreach(text packaging/windows/README.txt LICENSE)
  get_filename_component(name ${text} NAME_WE)
  set(output ${CMAKE_BINARY_DIR}/texts/${name}.txt)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/texts
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_SOURCE_DIR}/${text} -DOUTPUT=${output}
            -P ${CMAKE_SOURCE_DIR}/packaging/windows/CrLf.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/${text} ${CMAKE_SOURCE_DIR}/packaging/windows/CrLf.cmake
    COMMENT "Writing ${name}.txt with CR LF line ends")
  list(APPEND windows_texts ${output})
endforeach()
add_custom_target(windows_texts ALL DEPENDS ${windows_texts})
install(TARGETS vosker_exe install_exe RUNTIME DESTINATION .)
install(FILES ${windows_texts} DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME torqin-tools)
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
# And the test of the back end's conversions of names and console text.
add_executable(texttest_exe tests/windows/texttest.cpp dos/windows/text.cpp)
set_target_properties(texttest_exe PROPERTIES OUTPUT_NAME texttest
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/tools)
target_include_directories(texttest_exe PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(texttest_exe PRIVATE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00 UNICODE _UNICODE)
target_link_options(texttest_exe PRIVATE -static)

# Flags of the Linux programs and tests, in every build of them: the
# hardening that Debian gives its packages (the flags of dpkg-buildflags with
# hardening=+all), and paths that do not depend on where the sources and the
# build lie, so that two clones in different folders build the same bytes.
#
# They reach the host's own build alone. The DOS programs are compiled apart
# with flags of their own (dos/msdos/DosPrograms.cmake), and a build for
# another system (Windows) keeps its toolchain's own.

# linux_program(TARGET) finishes a program of the Linux build: it drops the
# .comment section, which only names the compiler (the C runtime's start-up
# objects bring one along whatever the flags), as Debian's own builds do.
function(linux_program target)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:${target}>
      VERBATIM)
  endif()
endfunction()

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

# The flags a build is given (CXXFLAGS, LDFLAGS, as dpkg-buildflags gives
# a Debian build) have the last word: these come before them on every
# command line, so that a builder's own choice (a stronger stack protector,
# _FORTIFY_SOURCE=3) is the one that holds.
#
# A strong stack protector and stack clash protection for every function
# that needs them; control-flow protection (marks for indirect branches and
# the shadow stack, which the loader turns on only where every object linked
# in has them: the C library's start-up objects of Debian 12 have none, so
# there it stays off); a position-independent executable; relocations
# read-only once the loader has bound every symbol at start (full RELRO,
# -z now). __DATE__ and __TIME__ would make each build differ, so any use of
# them is an error.
string(PREPEND CMAKE_CXX_FLAGS "-fstack-protector-strong -fstack-clash-protection -fcf-protection -Wdate-time ")
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
string(PREPEND CMAKE_EXE_LINKER_FLAGS "-Wl,-z,relro -Wl,-z,now ")
string(PREPEND CMAKE_SHARED_LINKER_FLAGS "-Wl,-z,relro -Wl,-z,now ")

# glibc's checked string, memory and I/O calls, at the level that the flags
# given name, else at level 2. They need the optimizer (without it glibc
# warns, and the warning is an error here), and the sanitizer builds go
# without them: the checked calls bypass some of the sanitizers' own
# interceptors, which check those calls more closely.
if(NOT TORQIN_SANITIZE AND NOT TORQIN_SANITIZE_THREADS AND NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()

# Debug information and __FILE__ name the sources from the top of the tree
# (".") and the build directory as "build", wherever the clone and the build
# lie. Where one prefix holds the other, the later map wins, so the build
# directory's comes last.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.)
if(NOT CMAKE_BINARY_DIR STREQUAL CMAKE_SOURCE_DIR)
  add_compile_options(-ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
endif()

# add_dos_program(NAME SOURCES...) builds ${CMAKE_BINARY_DIR}/dos/NAME, a DOS
# .COM program, from the generic sources given (C++, or GNU assembler
# ending in .s) and the DOS back end. Its
# objects are compiled apart from the host build: none of the host flags
# (sanitizers, for one) may reach real-mode code.
find_program(DOS_AS as REQUIRED)
find_program(DOS_LD ld REQUIRED)
find_program(DOS_OBJCOPY objcopy REQUIRED)
find_program(DOS_SIZE size REQUIRED)

set(DOS_BACKEND_SOURCES dos/msdos/backend.cpp dos/msdos/runtime.cpp dos/erase_at_once.cpp)
set(DOS_CXX_FLAGS
  -m16 -march=i386 -Os -std=c++17 -ffreestanding -fno-exceptions -fno-rtti -fno-pic
  -fno-asynchronous-unwind-tables -fno-stack-protector -fcf-protection=none
  -fno-threadsafe-statics -fno-use-cxa-atexit -nostdlib
  -Wall -Wextra -Werror -Wshadow -Wconversion -Wno-sign-conversion
  -I${CMAKE_SOURCE_DIR})
set(DOS_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/dos/msdos/com.ld)

function(add_dos_program name)
  set(work ${CMAKE_BINARY_DIR}/dos/objects/${name})
  set(startup ${work}/startup.o)
  add_custom_command(OUTPUT ${startup}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
    COMMAND ${DOS_AS} --32 -o ${startup} ${CMAKE_SOURCE_DIR}/dos/msdos/startup.s
    DEPENDS ${CMAKE_SOURCE_DIR}/dos/msdos/startup.s
    COMMENT "Assembling DOS start-up for ${name}")
  set(objects ${startup})
  foreach(source ${ARGN} ${DOS_BACKEND_SOURCES})
    string(REPLACE "/" "_" stem ${source})
    set(object ${work}/${stem}.o)
    if(source MATCHES "\\.s$")
      add_custom_command(OUTPUT ${object}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
        COMMAND ${DOS_AS} --32 -I ${CMAKE_SOURCE_DIR}/tests/dos -o ${object} ${CMAKE_SOURCE_DIR}/${source}
        DEPENDS ${CMAKE_SOURCE_DIR}/${source}
        COMMENT "Assembling ${source} for DOS (${name})")
      list(APPEND objects ${object})
      continue()
    endif()
    add_custom_command(OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
      COMMAND ${CMAKE_CXX_COMPILER} ${DOS_CXX_FLAGS} -MD -MF ${object}.d -c ${CMAKE_SOURCE_DIR}/${source} -o ${object}
      DEPENDS ${CMAKE_SOURCE_DIR}/${source}
      DEPFILE ${object}.d
      COMMENT "Compiling ${source} for DOS (${name})")
    list(APPEND objects ${object})
  endforeach()
  set(program ${CMAKE_BINARY_DIR}/dos/${name})
  add_custom_command(OUTPUT ${program}
    COMMAND ${DOS_LD} -m elf_i386 -z noexecstack --no-warn-rwx-segments -T ${DOS_LINKER_SCRIPT}
            -o ${work}/${name}.elf ${objects}
    COMMAND ${DOS_OBJCOPY} -O binary ${work}/${name}.elf ${program}
    COMMAND ${DOS_SIZE} ${work}/${name}.elf
    DEPENDS ${objects} ${DOS_LINKER_SCRIPT}
    COMMENT "Linking ${name} (text and data make the .COM; the stack lies above bss)")
  string(REPLACE "." "_" target ${name})
  add_custom_target(${target} ALL DEPENDS ${program})
endfunction()

# add_dos_tool(NAME SOURCE) builds ${CMAKE_BINARY_DIR}/dos/NAME, a small
# .COM program of the tests, from one GNU assembler file (which may include
# the tools' shared routines of tests/dos), with the same linker script.
function(add_dos_tool name source)
  set(work ${CMAKE_BINARY_DIR}/dos/objects/${name})
  set(object ${work}/tool.o)
  set(program ${CMAKE_BINARY_DIR}/dos/${name})
  add_custom_command(OUTPUT ${program}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
    COMMAND ${DOS_AS} --32 -I ${CMAKE_SOURCE_DIR}/tests/dos -o ${object} ${CMAKE_SOURCE_DIR}/${source}
    COMMAND ${DOS_LD} -m elf_i386 -z noexecstack --no-warn-rwx-segments -T ${DOS_LINKER_SCRIPT}
            -o ${work}/${name}.elf ${object}
    COMMAND ${DOS_OBJCOPY} -O binary ${work}/${name}.elf ${program}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source} ${CMAKE_SOURCE_DIR}/tests/dos/printnumber.inc ${DOS_LINKER_SCRIPT}
    COMMENT "Building the DOS test tool ${name}")
  string(REPLACE "." "_" target ${name})
  add_custom_target(${target} ALL DEPENDS ${program})
endfunction()

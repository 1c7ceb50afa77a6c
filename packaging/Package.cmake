# Install rules and the Debian packages torqin-tools and torqin-tools-dos.
#
# Installed, under the prefix (/usr in the packages), in two components:
# - main (the package torqin-tools, for this machine's architecture):
#   bin/vosker and bin/torqin-install, the installer under a name that
#   shadows no system command; their manual pages; the README, changelog and
#   copyright under share/doc/torqin-tools; lintian's override of the
#   banner's own spelling. Nothing is ever installed as "install".
# - dos (the package torqin-tools-dos, Architecture: all, which torqin-tools
#   recommends): share/torqin/dos/VOSKER.COM and INSTALL.COM, for a DOS disk
#   or an emulator's drive, the same on every machine; the README's section
#   on them, changelog and copyright under share/doc/torqin-tools-dos.
# The packages need the DOS programs, so they are offered only in a build
# that makes them (TORQIN_DOS); `cpack` in the build directory, or the
# target "package", makes both. Two builds of one commit make the same
# bytes, wherever their clones lie (packaging/SourceDate.cmake and
# packaging/BuildFlags.cmake).
set(TORQIN_PACKAGE_NAME torqin-tools)
set(TORQIN_DOS_PACKAGE_NAME torqin-tools-dos)
set(TORQIN_DOC_DIR share/doc/${TORQIN_PACKAGE_NAME})
set(TORQIN_DOS_DOC_DIR share/doc/${TORQIN_DOS_PACKAGE_NAME})
set(TORQIN_PACKAGE_FILES ${CMAKE_BINARY_DIR}/packaging)
find_program(GZIP gzip REQUIRED)

# The DOS package's README: the README's section on the DOS programs.
set(dos_readme ${TORQIN_PACKAGE_FILES}/dos/README.md)
add_custom_command(OUTPUT ${dos_readme}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TORQIN_PACKAGE_FILES}/dos
  COMMAND ${CMAKE_COMMAND} -DREADME=${CMAKE_SOURCE_DIR}/README.md -DOUTPUT=${dos_readme}
          -P ${CMAKE_SOURCE_DIR}/packaging/DosReadme.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/DosReadme.cmake
  COMMENT "Taking the DOS programs' section of README.md")

# Manual pages, changelog and READMEs, compressed as Debian wants them: gzip
# -9n stores neither name nor time, so the same text always gives the same
# file.
set(compressed)
foreach(source man/vosker.1 man/torqin-install.1 packaging/changelog README.md ${dos_readme})
  if(IS_ABSOLUTE ${source})
    file(RELATIVE_PATH name ${TORQIN_PACKAGE_FILES} ${source})
    set(input ${source})
  else()
    get_filename_component(name ${source} NAME)
    set(input ${CMAKE_SOURCE_DIR}/${source})
  endif()
  set(output ${TORQIN_PACKAGE_FILES}/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TORQIN_PACKAGE_FILES}
    COMMAND ${GZIP} -9n -c ${input} > ${output}
    DEPENDS ${input}
    COMMENT "Compressing ${name}")
  list(APPEND compressed ${output})
endforeach()
add_custom_target(package_files ALL DEPENDS ${compressed})

install(TARGETS vosker torqin_install RUNTIME DESTINATION bin COMPONENT main)
install(FILES ${TORQIN_PACKAGE_FILES}/vosker.1.gz ${TORQIN_PACKAGE_FILES}/torqin-install.1.gz
  DESTINATION share/man/man1 COMPONENT main)
install(FILES ${TORQIN_PACKAGE_FILES}/README.md.gz ${TORQIN_PACKAGE_FILES}/changelog.gz
  ${CMAKE_SOURCE_DIR}/packaging/copyright
  DESTINATION ${TORQIN_DOC_DIR} COMPONENT main)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/torqin-tools.lintian-overrides
  DESTINATION share/lintian/overrides RENAME ${TORQIN_PACKAGE_NAME} COMPONENT main)
if(NOT TORQIN_DOS)
  message(STATUS "No Debian packages: they hold the DOS programs, which TORQIN_DOS=OFF leaves out")
  return()
endif()
install(FILES ${CMAKE_BINARY_DIR}/dos/VOSKER.COM ${CMAKE_BINARY_DIR}/dos/INSTALL.COM
  DESTINATION share/torqin/dos COMPONENT dos)
install(FILES ${TORQIN_PACKAGE_FILES}/dos/README.md.gz ${TORQIN_PACKAGE_FILES}/changelog.gz
  ${CMAKE_SOURCE_DIR}/packaging/copyright
  DESTINATION ${TORQIN_DOS_DOC_DIR} COMPONENT dos)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TORQIN_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL main dos)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# A placeholder under the reserved top-level domain .invalid: the project
# has no address of its own yet.
set(CPACK_PACKAGE_CONTACT "TORQIN! tools developers <developers@torqin.invalid>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_MAIN_PACKAGE_NAME ${TORQIN_PACKAGE_NAME})
set(CPACK_DEBIAN_MAIN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_MAIN_PACKAGE_RECOMMENDS ${TORQIN_DOS_PACKAGE_NAME})
set(CPACK_COMPONENT_MAIN_DESCRIPTION
  "DOS tools of the TORQIN! package: vosker and torqin-install
Two MS-DOS console programs of the TORQIN! package for AutoCAD, built for
Linux on a layer that maps DOS drives onto host directories. vosker erases
every *.BAK file on the current DOS drive; torqin-install (the DOS program
INSTALL) adds the package's ten external commands to the ACAD.PGP of the
current directory. The real-mode DOS programs themselves are in the package
torqin-tools-dos.")

set(CPACK_DEBIAN_DOS_PACKAGE_NAME ${TORQIN_DOS_PACKAGE_NAME})
set(CPACK_DEBIAN_DOS_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DOS_PACKAGE_SHLIBDEPS OFF)
set(CPACK_COMPONENT_DOS_DESCRIPTION
  "DOS programs of the TORQIN! package: VOSKER.COM and INSTALL.COM
The real-mode MS-DOS programs of the TORQIN! package for AutoCAD, to copy
onto a DOS disk or into the folder that an emulator mounts as a drive.
VOSKER.COM erases every *.BAK file on the current drive; INSTALL.COM adds
the package's ten external commands to the ACAD.PGP of the current
directory. They need a 386 or later processor and DOS 3.0 or later. The
same programs built for Linux are in the package torqin-tools.")

# cpack takes the packages' file dates from SOURCE_DATE_EPOCH; where it is
# not set, this script sets it to the date of the last commit.
set(CPACK_TORQIN_SOURCE_DIR ${CMAKE_SOURCE_DIR})
find_package(Git QUIET)
set(CPACK_TORQIN_GIT "${GIT_EXECUTABLE}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/packaging/SourceDate.cmake)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)

# Install rules and the Debian package torqin-tools.
#
# Installed, under the prefix (/usr in the package): bin/vosker and
# bin/torqin-install, the installer under a name that shadows no system
# command; their manual pages; share/torqin/dos/VOSKER.COM and INSTALL.COM,
# for a DOS disk or an emulator's drive; and the README, changelog and
# copyright under share/doc/torqin-tools. Nothing is ever installed as
# "install". The package needs the DOS programs, so it is offered only in a
# build that makes them (TORQIN_DOS); `cpack` in the build directory, or the
# target "package", makes it.
set(TORQIN_PACKAGE_NAME torqin-tools)
set(TORQIN_DOC_DIR share/doc/${TORQIN_PACKAGE_NAME})
set(TORQIN_PACKAGE_FILES ${CMAKE_BINARY_DIR}/packaging)
find_program(GZIP gzip REQUIRED)

# Manual pages, changelog and README, compressed as Debian wants them: gzip -9n
# stores neither name nor time, so the same text always gives the same file.
set(compressed)
foreach(source man/vosker.1 man/torqin-install.1 packaging/changelog README.md)
  get_filename_component(name ${source} NAME)
  set(output ${TORQIN_PACKAGE_FILES}/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TORQIN_PACKAGE_FILES}
    COMMAND ${GZIP} -9n -c ${CMAKE_SOURCE_DIR}/${source} > ${output}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source}
    COMMENT "Compressing ${source}")
  list(APPEND compressed ${output})
endforeach()
add_custom_target(package_files ALL DEPENDS ${compressed})

install(TARGETS vosker torqin_install RUNTIME DESTINATION bin)
install(FILES ${TORQIN_PACKAGE_FILES}/vosker.1.gz ${TORQIN_PACKAGE_FILES}/torqin-install.1.gz
  DESTINATION share/man/man1)
install(FILES ${TORQIN_PACKAGE_FILES}/README.md.gz ${TORQIN_PACKAGE_FILES}/changelog.gz
  ${CMAKE_SOURCE_DIR}/packaging/copyright
  DESTINATION ${TORQIN_DOC_DIR})
if(NOT TORQIN_DOS)
  message(STATUS "No Debian package: it holds the DOS programs, which TORQIN_DOS=OFF leaves out")
  return()
endif()
install(FILES ${CMAKE_BINARY_DIR}/dos/VOSKER.COM ${CMAKE_BINARY_DIR}/dos/INSTALL.COM
  DESTINATION share/torqin/dos)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TORQIN_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# A placeholder under the reserved top-level domain .invalid: the project
# has no address of its own yet.
set(CPACK_PACKAGE_CONTACT "TORQIN! tools developers <developers@torqin.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DOS tools of the TORQIN! package: vosker and torqin-install")
set(CPACK_PACKAGE_DESCRIPTION
  "Two MS-DOS console programs of the TORQIN! package for AutoCAD, built for
Linux on a layer that maps DOS drives onto host directories. vosker erases
every *.BAK file on the current DOS drive; torqin-install (the DOS program
INSTALL) adds the package's ten external commands to the ACAD.PGP of the
current directory. The real-mode DOS programs VOSKER.COM and INSTALL.COM come
along for use on a DOS disk or in an emulator.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)

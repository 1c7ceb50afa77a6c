# Install rules and the Debian packages torqin-tools and torqin-tools-dos.
#
# Installed, under the prefix (/usr in the packages), in two components:
# - main (the package torqin-tools, for this machine's architecture):
#   bin/vosker and bin/torqin-install, the installer under a name that
#   shadows no system command; their manual pages; the README (the front
#   page), the docs a user of the Linux programs needs (the guide to
#   unattended runs among them, with its systemd units as examples),
#   changelog and copyright under share/doc/torqin-tools; lintian's override of the
#   banner's own spelling. Nothing is ever installed as "install".
# - dos (the package torqin-tools-dos, Architecture: all, which torqin-tools
#   recommends): share/torqin/dos/VOSKER.COM and INSTALL.COM, for a DOS disk
#   or an emulator's drive, the same on every machine; the README, the docs
#   of the DOS programs and of the promises, changelog and copyright under
#   share/doc/torqin-tools-dos.
# The docs keep their place below the README (docs/NAME.md), so that the
# README's links lead to them; the benchmark tables and the developers'
# docs are in no package.
# The packages need the DOS programs, so they are offered only in a build
# that makes them (TORQIN_DOS); `cpack` in the build directory, or the
# target "package", makes both. Two builds of one commit make the same
# bytes, wherever their clones lie (packaging/SourceDate.cmake and
# packaging/BuildFlags.cmake). Their names, descriptions, section, priority,
# maintainer and relations are debian/control's, their copyright file and
# lintian override debian/'s, as in the Debian build (docs/packaging.md).
include(${CMAKE_CURRENT_LIST_DIR}/DebianMetadata.cmake)
set(TORQIN_PACKAGE_NAME torqin-tools)
set(TORQIN_DOS_PACKAGE_NAME torqin-tools-dos)
set(TORQIN_DOC_DIR share/doc/${TORQIN_PACKAGE_NAME})
set(TORQIN_DOS_DOC_DIR share/doc/${TORQIN_DOS_PACKAGE_NAME})
set(TORQIN_PACKAGE_FILES ${CMAKE_BINARY_DIR}/packaging)
find_program(GZIP gzip REQUIRED)

# The docs of each package (docs/).
set(TORQIN_MAIN_DOCS linux.md safety.md unattended.md)
set(TORQIN_DOS_DOCS dos.md safety.md)

# Manual pages, changelog, README and docs, compressed as Debian wants them:
# gzip -9n stores neither name nor time, so the same text always gives the
# same file. Each keeps its path below the sources but for its first folder
# (man/, packaging/), which docs/ keeps.
set(compressed)
set(docs ${TORQIN_MAIN_DOCS} ${TORQIN_DOS_DOCS})
list(REMOVE_DUPLICATES docs)
list(TRANSFORM docs PREPEND docs/)
foreach(source man/vosker.1 man/torqin-install.1 packaging/changelog README.md ${docs})
  if(source MATCHES "^docs/")
    set(name ${source})
  else()
    get_filename_component(name ${source} NAME)
  endif()
  set(input ${CMAKE_SOURCE_DIR}/${source})
  set(output ${TORQIN_PACKAGE_FILES}/${name}.gz)
  get_filename_component(folder ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${GZIP} -9n -c ${input} > ${output}
    DEPENDS ${input}
    COMMENT "Compressing ${name}")
  list(APPEND compressed ${output})
endforeach()
add_custom_target(package_files ALL DEPENDS ${compressed})

install(TARGETS vosker torqin_install RUNTIME DESTINATION bin COMPONENT main)
install(FILES ${TORQIN_PACKAGE_FILES}/vosker.1.gz ${TORQIN_PACKAGE_FILES}/torqin-install.1.gz
  DESTINATION share/man/man1 COMPONENT main)
install(FILES ${TORQIN_PACKAGE_FILES}/README.md.gz ${TORQIN_PACKAGE_FILES}/changelog.gz ${CMAKE_SOURCE_DIR}/debian/copyright
  DESTINATION ${TORQIN_DOC_DIR} COMPONENT main)
list(TRANSFORM TORQIN_MAIN_DOCS REPLACE "(.+)" "${TORQIN_PACKAGE_FILES}/docs/\\1.gz" OUTPUT_VARIABLE main_docs)
install(FILES ${main_docs} DESTINATION ${TORQIN_DOC_DIR}/docs COMPONENT main)
# Small enough that Debian leaves them uncompressed, as systemd wants them.
install(FILES ${CMAKE_SOURCE_DIR}/docs/examples/vosker-clean.service ${CMAKE_SOURCE_DIR}/docs/examples/vosker-clean.timer
  DESTINATION ${TORQIN_DOC_DIR}/examples COMPONENT main)
# lintian's overrides of the Debian build, less those of debian/changelog
# (changelog.Debian.gz), which these packages do not have: a stale
# override is a tag of its own.
file(STRINGS ${CMAKE_SOURCE_DIR}/debian/torqin-tools.lintian-overrides override_lines)
set(overrides "")
set(paragraph "")
set(separator "")
foreach(line IN LISTS override_lines ITEMS "")
  if(NOT line STREQUAL "")
    string(APPEND paragraph "${line}\n")
  elseif(NOT paragraph STREQUAL "")
    if(NOT paragraph MATCHES "changelog[.]Debian[.]gz")
      string(APPEND overrides "${separator}${paragraph}")
      set(separator "\n")
    endif()
    set(paragraph "")
  endif()
endforeach()
file(WRITE ${TORQIN_PACKAGE_FILES}/lintian-overrides "${overrides}")
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/debian/torqin-tools.lintian-overrides)
install(FILES ${TORQIN_PACKAGE_FILES}/lintian-overrides
  DESTINATION share/lintian/overrides RENAME ${TORQIN_PACKAGE_NAME} COMPONENT main)
# The target "dist" makes the release tarball of the last commit,
# torqin-tools-VERSION.tar.gz, in the build directory.
add_custom_target(dist
  COMMAND ${CMAKE_SOURCE_DIR}/packaging/release-tarball ${CMAKE_BINARY_DIR}
  COMMENT "Making the release tarball of the last commit"
  VERBATIM)
if(NOT TORQIN_DOS)
  message(STATUS "No Debian packages: they hold the DOS programs, which TORQIN_DOS=OFF leaves out")
  return()
endif()
install(FILES ${CMAKE_BINARY_DIR}/dos/VOSKER.COM ${CMAKE_BINARY_DIR}/dos/INSTALL.COM
  DESTINATION share/torqin/dos COMPONENT dos)
install(FILES ${TORQIN_PACKAGE_FILES}/README.md.gz ${TORQIN_PACKAGE_FILES}/changelog.gz
  ${CMAKE_SOURCE_DIR}/debian/copyright
  DESTINATION ${TORQIN_DOS_DOC_DIR} COMPONENT dos)
list(TRANSFORM TORQIN_DOS_DOCS REPLACE "(.+)" "${TORQIN_PACKAGE_FILES}/docs/\\1.gz" OUTPUT_VARIABLE dos_docs)
install(FILES ${dos_docs} DESTINATION ${TORQIN_DOS_DOC_DIR}/docs COMPONENT dos)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TORQIN_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL main dos)
set(CPACK_DEB_COMPONENT_INSTALL ON)
debian_field(CPACK_PACKAGE_CONTACT "Source: ${TORQIN_PACKAGE_NAME}" Maintainer)
debian_field(CPACK_DEBIAN_PACKAGE_SECTION "Source: ${TORQIN_PACKAGE_NAME}" Section)
debian_field(CPACK_DEBIAN_PACKAGE_PRIORITY "Source: ${TORQIN_PACKAGE_NAME}" Priority)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_MAIN_PACKAGE_NAME ${TORQIN_PACKAGE_NAME})
set(CPACK_DEBIAN_MAIN_PACKAGE_SHLIBDEPS ON)
debian_field(CPACK_DEBIAN_MAIN_PACKAGE_RECOMMENDS "Package: ${TORQIN_PACKAGE_NAME}" Recommends)
debian_field(CPACK_COMPONENT_MAIN_DESCRIPTION "Package: ${TORQIN_PACKAGE_NAME}" Description)

set(CPACK_DEBIAN_DOS_PACKAGE_NAME ${TORQIN_DOS_PACKAGE_NAME})
debian_field(CPACK_DEBIAN_DOS_PACKAGE_ARCHITECTURE "Package: ${TORQIN_DOS_PACKAGE_NAME}" Architecture)
set(CPACK_DEBIAN_DOS_PACKAGE_SHLIBDEPS OFF)
debian_field(CPACK_COMPONENT_DOS_DESCRIPTION "Package: ${TORQIN_DOS_PACKAGE_NAME}" Description)

# cpack takes the packages' file dates from SOURCE_DATE_EPOCH; where it is
# not set, this script sets it to the date of the last commit.
set(CPACK_TORQIN_SOURCE_DIR ${CMAKE_SOURCE_DIR})
find_package(Git QUIET)
set(CPACK_TORQIN_GIT "${GIT_EXECUTABLE}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/packaging/SourceDate.cmake)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)

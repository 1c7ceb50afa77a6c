# The packages' metadata, from the one place that holds it: debian/. The
# Debian build (dpkg-buildpackage) reads it there itself; the quick packages
# of cpack (packaging/Package.cmake) take theirs from here, so that neither
# can drift from the other:
# - debian_field(VARIABLE PARAGRAPH FIELD) sets VARIABLE to FIELD of the
#   paragraph of debian/control that opens with the line PARAGRAPH
#   ("Source: NAME", the source package's, or "Package: NAME", a binary
#   one's), "" where it has none. A Description comes back as its synopsis
#   and its lines, each on a line of its own, the one-dot lines as empty
#   ones.
# - The project's version must be the upstream version of the newest entries
#   of debian/changelog and packaging/changelog: configuring stops where
#   one of them names another.
file(STRINGS ${CMAKE_SOURCE_DIR}/debian/control debian_control_lines)

function(debian_field variable paragraph field)
  set(inside OFF)
  set(found OFF)
  set(value "")
  foreach(line IN LISTS debian_control_lines)
    if(line STREQUAL "")
      set(inside OFF)
      set(found OFF)
    elseif(line MATCHES "^(Source|Package):")
      if(line STREQUAL paragraph)
        set(inside ON)
      endif()
    elseif(inside AND line MATCHES "^${field}: *(.*)$")
      set(value "${CMAKE_MATCH_1}")
      set(found ON)
    elseif(found AND line MATCHES "^[ \t]+(.*)$")
      set(continued "${CMAKE_MATCH_1}")
      if(continued STREQUAL ".")
        set(continued "")
      endif()
      string(APPEND value "\n${continued}")
    elseif(line MATCHES "^[^ \t]")
      set(found OFF)
    endif()
  endforeach()
  set(${variable} "${value}" PARENT_SCOPE)
endfunction()

foreach(changelog debian/changelog packaging/changelog)
  file(STRINGS ${CMAKE_SOURCE_DIR}/${changelog} newest LIMIT_COUNT 1)
  if(NOT newest MATCHES "^[^ ]+ \\(([^)-]+)(-[^)]*)?\\) ")
    message(FATAL_ERROR "${changelog} begins with no entry of a version: ${newest}")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${changelog} is at version ${CMAKE_MATCH_1}, the project (CMakeLists.txt) at "
      "${PROJECT_VERSION}: a new version goes into CMakeLists.txt, debian/changelog and packaging/changelog at once")
  endif()
endforeach()
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/debian/control ${CMAKE_SOURCE_DIR}/debian/changelog ${CMAKE_SOURCE_DIR}/packaging/changelog)

# Read by cpack before it makes the packages. Where SOURCE_DATE_EPOCH is not
# set, it sets it to the date of the sources' last commit, which cpack then
# gives every file and archive member of the packages, so that two builds of
# one commit, at any time, make the same bytes. Sources outside git (or a
# git that cannot read them) leave it unset: the files then carry the time
# of the build.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_TORQIN_GIT)
  execute_process(COMMAND ${CPACK_TORQIN_GIT} -C ${CPACK_TORQIN_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  else()
    message(STATUS "SOURCE_DATE_EPOCH not set and no commit date found: the packages carry the time of the build")
  endif()
endif()

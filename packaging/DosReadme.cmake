# cmake -DREADME=README.md -DOUTPUT=FILE -P DosReadme.cmake writes the
# README's section "The DOS programs", from its heading up to the next
# heading of the same level, to FILE: the documentation of the package
# torqin-tools-dos. A README without that section stops the build rather
# than give the package an empty document.
set(heading "## The DOS programs\n")
file(READ ${README} readme)
string(FIND "${readme}" "\n${heading}" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${README} has no section \"## The DOS programs\"")
endif()
math(EXPR start "${start} + 1")
string(SUBSTRING "${readme}" ${start} -1 section)
string(LENGTH "${heading}" length)
string(SUBSTRING "${section}" ${length} -1 rest)
string(FIND "${rest}" "\n## " end)
if(NOT end EQUAL -1)
  math(EXPR end "${length} + ${end} + 1")
  string(SUBSTRING "${section}" 0 ${end} section)
endif()
file(WRITE ${OUTPUT} "${section}")

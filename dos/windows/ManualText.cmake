# cmake -DGROFF=... -DPAGE=man/x.1 -DOUTPUT=x.txt -P ManualText.cmake: a
# manual page as plain text with CR LF line ends, for the Windows ZIP.
execute_process(COMMAND ${GROFF} -t -man -Tascii -P-cbou ${PAGE}
  OUTPUT_VARIABLE text RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "groff could not format ${PAGE}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")

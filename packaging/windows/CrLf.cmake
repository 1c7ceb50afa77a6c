# cmake -DINPUT=x -DOUTPUT=x.txt -P CrLf.cmake: a text with CR LF line ends,
# as Notepad of every Windows shows it, for the Windows ZIP.
file(READ ${INPUT} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")

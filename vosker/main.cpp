/*
 * Hands the whole run to RunRemover, and separately writes a short help text to Output, line by
 * line, without starting a walk.
 */
#include "dos/program.h"
#include "dos/textfile.h"
#include "vosker/remover.h"

void ProgramMain() {
    RunRemover();
}

void ProgramHelp() {
    static constexpr TextRef Lines[] = {"Erases every *.BAK file on the current drive.", "", "VOSKER", "",
                                        "It shows a warning and waits for ENTER; CTRL+BREAK stops it."};
    for (TextRef line : Lines) {
        WriteText(Output, line);
        WriteLineEnd(Output);
    }
}

/*
 * Hands the run to RunInstaller; the help prints a fixed table, each entry followed by a line end,
 * so an empty entry becomes a blank line.
 */
#include "dos/program.h"
#include "dos/textfile.h"
#include "install/installer.h"

void ProgramMain() {
    RunInstaller();
}

void ProgramHelp() {
    static constexpr TextRef Lines[] = {"Adds the TORQIN! commands to the ACAD.PGP of the current directory.", "",
                                        "INSTALL", "",
                                        "Run it in the AutoCAD directory; once they are in, it changes nothing."};
    for (TextRef line : Lines) {
        WriteText(Output, line);
        WriteLineEnd(Output);
    }
}

// vosker on a host's command line: its one switch and its help.
#include "dos/command.h"
#include "vosker/remover.h"

namespace {

constexpr HostSwitch Switches[] = {
    {"dry-run", 'n', &DryRun},
};

}  // namespace

const HostCommandDescription HostCommand = {
    "[-n | --dry-run]",
    "Erases every *.BAK file on the current DOS drive, after a prompt, and lists\n"
    "each file it erased.\n"
    "\n"
    "  -n, --dry-run  walk the drive as a run would, with every DOS rule, and list\n"
    "                 what it would erase; erase nothing, ask nothing\n"
    "      --help     show this help and end\n"
    "      --version  show the version and end\n"
    "\n"
    "Environment:\n"
    "  DOS_DRIVE_X=DIR       makes the host directory DIR the root of drive X:\n"
    "                        (a letter A to Z); a drive must be named, and the\n"
    "                        current directory must lie on one\n"
    "  DOS_SEARCH_THREADS=N  worker threads of the directory searches (0 to 8)\n"
    "  DOS_ERASE_THREADS=N   worker threads of the erases (0 to 8)\n"
    "  TZ                    the time zone of the DOS file times\n"
    "\n"
    "Standard error names the drive first; then the host path of each erased file\n"
    "whose DOS name spells it otherwise (of every file in a dry run), progress on\n"
    "a terminal, and at the end what was left: read-only files kept, files not\n"
    "erased and directories not searched, with the reason.\n"
    "\n"
    "Exit status: 0 normal end (also when files were left), 2 standard input\n"
    "failed at the prompt or the drive could not be opened (too many open files,\n"
    "an I/O error), 3 no drive or a wrong argument, 255 Ctrl-C, SIGTERM or SIGHUP.\n"
    "\n"
    "Example: cd /srv/cad/work && DOS_DRIVE_C=/srv/cad vosker\n"
    "The manual: man vosker\n",
    Switches,
    sizeof Switches / sizeof Switches[0],
};

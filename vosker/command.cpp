// vosker on a host's command line: its help.
#include "dos/command.h"

const HostCommandDescription HostCommand = {
    "",
    "Erases every *.BAK file on the current DOS drive, after a prompt, and lists\n"
    "each file it erased.\n"
    "\n"
    "      --help     show this help and end\n"
    "      --version  show the version and end\n"
    "\n"
    "Environment:\n"
    "  DOS_DRIVE_X=DIR       makes the host directory DIR the root of drive X:\n"
    "                        (a letter A to Z); a drive must be named, and the\n"
    "                        current directory must lie on one\n"
    "  DOS_SEARCH_THREADS=N  worker threads of the directory searches (0 to 8)\n"
    "  TZ                    the time zone of the DOS file times\n"
    "\n"
    "Exit status: 0 normal end, 2 standard input failed at the prompt, 3 no drive\n"
    "or a wrong argument, 255 Ctrl-C, SIGTERM or SIGHUP.\n"
    "\n"
    "Example: cd /srv/cad/work && DOS_DRIVE_C=/srv/cad vosker\n"
    "The manual: man vosker\n",
    nullptr,
    0,
};

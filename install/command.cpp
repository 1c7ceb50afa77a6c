// install on a host's command line: no switches of its own, and its help.
#include "dos/command.h"

// Holds constant data only, mainly the help text. That text repeats facts the installer defines,
// and the compiler does not compare them, so change both together: the ten commands are
// ProductEntryCount, and exit statuses 1 and 2 are ExitRefused and ExitFailed in
// install/installer.h.
const HostCommandDescription HostCommand = {
    "",
    "Adds the ten TORQIN! commands to the ACAD.PGP of the current directory, once.\n"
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
    "Exit status: 0 the commands were added, 1 ACAD.PGP is missing or holds them\n"
    "already, 2 failed or another run was at work, 3 no drive or a wrong argument,\n"
    "255 Ctrl-C, SIGTERM or SIGHUP.\n"
    "\n"
    "Example: cd /srv/cad/acad && DOS_DRIVE_C=/srv/cad torqin-install\n"
    "The manual: man torqin-install\n",
    nullptr,
    0,
};

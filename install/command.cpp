// install on a host's command line: no switches of its own, and its help.
#include "dos/command.h"

namespace {

// Constant data describing the command: the one host setting listed here reaches HostCommand as a
// pointer and a count, beside two help endings, one worded for Unix-like hosts and one for
// Windows.
constexpr const HostSetting* Settings[] = {&SearchThreadsSetting};

}  // namespace

// Initialized by position, so the order must match the struct's fields. The count follows the
// array, here 1. Exit statuses 1 and 2 restate ExitRefused and ExitFailed from
// install/installer.h; change both texts with them.
const HostCommandDescription HostCommand = {
    "Adds the ten TORQIN! commands to the ACAD.PGP of the current directory, once.\n",
    nullptr,
    0,
    Settings,
    sizeof Settings / sizeof Settings[0],
    nullptr,
    "Exit status: 0 the commands were added, 1 ACAD.PGP is missing or holds them\n"
    "already, 2 failed or another run was at work, 3 no drive or a wrong argument,\n"
    "255 Ctrl-C, SIGTERM or SIGHUP.\n"
    "\n"
    "Example: cd /srv/cad/acad && DOS_DRIVE_C=/srv/cad {}\n"
    "The manual page: torqin-install(1)\n",
    "Run it in the folder that holds ACAD.PGP (AutoCAD's support folder).\n"
    "\n"
    "Exit status: 0 the commands were added, 1 ACAD.PGP is missing or holds them\n"
    "already, 2 failed or another program had ACAD.PGP open, 3 the current folder\n"
    "has no drive letter or a wrong argument, 255 Ctrl-C, Ctrl-Break or the\n"
    "console window closed.\n"
    "\n"
    "Example: cd /d \"C:\\Program Files\\AutoCAD\\Support\" && {}\n"
    "More in README.txt, beside {}.exe.\n",
};

// vosker on a host's command line: its one switch and its help.
#include "dos/command.h"
#include "vosker/remover.h"

namespace {

constexpr HostSwitch Switches[] = {
    {"dry-run", 'n', 'N', &DryRun,
     "walk the drive as a run would, with every DOS rule,\n"
     "and list what it would erase; erase nothing, ask nothing",
     "the *.BAK files on it that a run would erase are listed, none is erased"},
};

constexpr const HostSetting* Settings[] = {&SearchThreadsSetting, &EraseThreadsSetting};

}  // namespace

const HostCommandDescription HostCommand = {
    "Erases every *.BAK file on the current DOS drive, after a prompt, and lists\n"
    "each file it erased.\n",
    Switches,
    sizeof Switches / sizeof Switches[0],
    Settings,
    sizeof Settings / sizeof Settings[0],
    "every *.BAK on it will be erased",
    "Standard error names the drive first; then the host path of each erased file\n"
    "whose DOS name spells it otherwise (of every file in a dry run), progress on\n"
    "a terminal, and at the end what was left: read-only files kept, files not\n"
    "erased and directories not searched, with the reason.\n"
    "\n"
    "Exit status: 0 normal end (also when files were left), 2 standard input\n"
    "failed at the prompt or the drive could not be opened (too many open files,\n"
    "an I/O error), 3 no drive or a wrong argument, 255 Ctrl-C, SIGTERM or SIGHUP.\n"
    "\n"
    "Example: cd /srv/cad/work && DOS_DRIVE_C=/srv/cad {}\n"
    "The manual: man vosker\n",
    "The drive is the whole current drive, from its root, whatever the current\n"
    "folder is. Standard error names the drive first; then the long name of each\n"
    "erased file whose DOS name is a short one (of every file in a dry run),\n"
    "progress on a console, and at the end what was left: read-only files kept,\n"
    "files not erased and folders not searched, with the reason. What is erased\n"
    "does not go to the Recycle Bin.\n"
    "\n"
    "Exit status: 0 normal end (also when files were left), 2 standard input\n"
    "failed at the prompt, 3 the current folder has no drive letter or a wrong\n"
    "argument, 255 Ctrl-C, Ctrl-Break or the console window closed.\n"
    "\n"
    "Example: cd /d D:\\CAD\\WORK && {} /N\n"
    "More in README.txt, beside {}.exe.\n",
};

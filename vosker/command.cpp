// vosker on a host's command line: its switches and its help.
#include "dos/command.h"
#include "vosker/remover.h"

namespace {

// Ties the host's command line to the remover: each row pairs a switch's spellings and help text
// with the address of a flag that remover.cpp defines, and HostCommand gathers the rows with the
// settings and the two help texts. The flags must be set before RunRemover, whose first step
// already reads them. DryRun is tested before AssumeYes there, so --dry-run with --yes still
// erases nothing, while --quiet alone still prompts. The zeros in the last row leave --strict
// without a one-letter form.
constexpr HostSwitch Switches[] = {
    {"dry-run", 'n', 'N', &DryRun,
     "walk the drive as a run would, with every DOS rule,\n"
     "and list what it would erase; erase nothing, ask nothing",
     "the *.BAK files on it that a run would erase are listed, none is erased"},
    {"quiet", 'q', 'Q', &Quiet,
     "no banner and no line per file; the totals line and what\n"
     "was left stay, and so does the prompt unless --yes is given",
     nullptr},
    {"yes", 'y', 'Y', &AssumeYes, "erase without asking; standard input is never read", nullptr},
    {"verbose", 'v', 'V', &Verbose, "name every read-only file kept, too", nullptr},
    {"strict", 0, 0, &Strict,
     "exit with 1 where a file was not erased or a directory\n"
     "not searched (read-only files kept do not count)",
     nullptr},
};

// Holds pointers, so the setting objects themselves must outlive this table; a new one needs only
// its address here, as HostCommand takes the count from the array's size.
constexpr const HostSetting* Settings[] = {&SearchThreadsSetting, &EraseThreadsSetting};

}  // namespace

// The initialisers go by position, and neighbouring strings swapped by mistake would still
// compile. The sizeof divisions give 5 switches and 2 settings and follow the arrays as they grow.
// Exit statuses 1 and 2 are spelled out in both long texts and must agree with ExitSomethingLeft
// and ExitInputFailed in remover.h.
const HostCommandDescription HostCommand = {
    "Erases every *.BAK file on the current DOS drive, after a prompt, and lists\n"
    "each file it erased.\n",
    Switches,
    sizeof Switches / sizeof Switches[0],
    Settings,
    sizeof Settings / sizeof Settings[0],
    "every *.BAK on it will be erased",
    "Standard error names the drive first; then the host path of each erased file\n"
    "whose DOS name spells it otherwise (of every file in a dry run), each file\n"
    "not erased and directory not searched with the reason, as the walk meets\n"
    "it, progress on a terminal, and at the end the count of what was left by\n"
    "reason: read-only files kept, files not erased, directories not searched.\n"
    "\n"
    "Exit status: 0 normal end (also when files were left, unless --strict),\n"
    "1 with --strict: something was left, 2 standard input failed at the prompt\n"
    "or the drive could not be opened (too many open files, an I/O error), 3 no\n"
    "drive or a wrong argument, 255 Ctrl-C, SIGTERM or SIGHUP.\n"
    "\n"
    "Example: cd /srv/cad/work && DOS_DRIVE_C=/srv/cad {}\n"
    "Every night: DOS_DRIVE_C=/srv/cad {} --quiet --yes --strict (run in /srv/cad)\n"
    "The manual: man vosker\n",
    "The drive is the whole current drive, from its root, whatever the current\n"
    "folder is. Standard error names the drive first; then the long name of each\n"
    "erased file whose DOS name is a short one (of every file in a dry run),\n"
    "each file not erased and folder not searched with the reason, progress on\n"
    "a console, and at the end the count of what was left by reason: read-only\n"
    "files kept, files not erased and folders not searched. What is erased does\n"
    "not go to the Recycle Bin.\n"
    "\n"
    "Exit status: 0 normal end (also when files were left, unless --strict),\n"
    "1 with --strict: something was left, 2 standard input failed at the\n"
    "prompt, 3 the current folder has no drive letter or a wrong argument,\n"
    "255 Ctrl-C, Ctrl-Break or the console window closed.\n"
    "\n"
    "Example: cd /d D:\\CAD\\WORK && {} /N\n"
    "More in README.txt, beside {}.exe.\n",
};

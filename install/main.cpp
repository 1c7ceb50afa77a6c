#include "dos/program.h"
#include "install/installer.h"

void ProgramMain() {
    RunInstaller();
}

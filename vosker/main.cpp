#include "dos/program.h"
#include "vosker/remover.h"

void ProgramMain() {
    RunRemover();
}

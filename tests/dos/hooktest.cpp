// A DOS program, built like the real ones, that tests their break and
// critical-error entries as DOS drives them: a critical error during an
// erase must be answered "fail" with DOS's registers kept and make the erase
// report 150 + n; one that DOS does not allow to fail must fail the erase
// all the same, returning to the program past DOS. Its input line picks how
// it ends: "BREAK" raises a break, which must end it with 255 through the
// end path; a name on drive B: (B:\X.TXT) is created there first, on a
// real DOS whose B: is write-protected, where the real critical error must
// fail the create with 150; anything else ends it normally, with exit code
// 0. Either way a second break lands during the end path's write of the
// buffered output, which must neither stop that write nor change the exit
// code. The harness reads what it prints.
#include <stdint.h>

#include "dos/dos.h"
#include "dos/program.h"
#include "dos/textfile.h"

extern "C" {
void FakeDosEntry();
extern uint16_t PreviousDos[2];
extern uint16_t DosSegment;
extern uint8_t Answer;
extern uint8_t Kept;
extern uint8_t BreakDuringWrite;
extern uint8_t ReturnedToDos;
}

namespace {

void Report(TextRef check, bool passed) {
    WriteText(Output, passed ? "PASS " : "FAIL ");
    WriteText(Output, check);
    WriteLineEnd(Output);
}

uint16_t CodeSegment() {
    uint16_t segment;
    asm volatile("movw %%cs, %0" : "=r"(segment));
    return segment;
}

// Points INT 21h at the stand-in, keeping DOS's own vector for it to call.
void InstallFakeDos() {
    uint16_t offset, segment;
    asm volatile("movw $0x3521, %%ax\n\tint $0x21\n\tmovw %%es, %[segment]\n\tpushw %%ds\n\tpopw %%es"
                 : "=b"(offset), [segment] "=r"(segment)
                 :
                 : "ax", "memory", "cc");
    PreviousDos[0] = offset;
    PreviousDos[1] = segment;
    // DOS's stack and segments: free memory 64 KB above the program.
    DosSegment = static_cast<uint16_t>(CodeSegment() + 0x1000);
    uint16_t entry = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&FakeDosEntry));
    asm volatile("movw $0x2521, %%ax\n\tint $0x21" : : "d"(entry) : "ax", "memory", "cc");
}

}  // namespace

// The handler test has no help of its own.
void ProgramHelp() {}

void ProgramMain() {
    InstallFakeDos();
    DosErrorCode erased = EraseFile("C:\\ANY.TXT");
    (void)TakeIoError();
    Report("critical error answered fail", Answer == 3);
    Report("critical error kept DOS's registers and stack", Kept == 1);
    Report("erase reported drive not ready as 152", erased == DosError::DriveNotReady);
    uint16_t handle = 0;
    Report("a later failure has DOS's own code", OpenRead("NOFILE.XYZ", handle) == DosError::FileNotFound);
    erased = EraseFile("C:\\OTHER.TXT");
    (void)TakeIoError();
    Report("an error DOS cannot fail still fails the call as 152", erased == DosError::DriveNotReady && !ReturnedToDos);
    Report("the program goes on after it", OpenRead("NOFILE.XYZ", handle) == DosError::FileNotFound);
    CountedText<16> mode;
    ReadText(Input, mode);
    if (TextStartsWith(mode, "B:")) {
        Report("a real critical error fails the create as 150",
               CreateWrite(mode, handle) == DosError::WriteProtected);
        (void)TakeIoError();
    }
    // Output is redirected to a file, so these lines are still buffered when
    // the program ends: only the end path can hand them over.
    BreakDuringWrite = 1;
    if (TextEqual(mode, "BREAK")) {
        asm volatile("int $0x23" ::: "memory");
        Report("a break ended the program", false);
    }
}

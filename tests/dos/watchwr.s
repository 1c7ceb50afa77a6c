# WATCHWR: a resident program of the tests that watches the writes (INT 21h
# function 40h) to the files a program opened itself (handles 5 to 19).
# Once a write to a handle has failed (carry set) or written less than it
# was given, every later write to that handle until it is closed counts as a
# write after a failed one. WATCHWR alone installs it; WATCHWR /R, run after
# the program, writes "FAILED WRITES n" and "WRITES AFTER A FAILED ONE n".
        .code16
        .arch   i8086
        .section .startup, "ax"
        .globl  _start
_start:
        jmp     setup

Previous:       .word 0, 0
Counts:
FailedWrites:   .word 0
LaterWrites:    .word 0
SavedCount:     .word 0
Failed:         .fill HandleCount, 1, 0

hook:
        cmpb    $0x40, %ah
        je      write
        cmpb    $0x3E, %ah
        jne     onward
        cmpw    $HandleCount, %bx
        jae     onward
        movb    $0, %cs:Failed(%bx)
onward:
        ljmp    *%cs:Previous
write:
        cmpw    $FirstFileHandle, %bx
        jb      onward
        cmpw    $HandleCount, %bx
        jae     onward
        sti
        cmpb    $0, %cs:Failed(%bx)
        je      1f
        incw    %cs:LaterWrites
1:      movw    %cx, %cs:SavedCount
        pushf
        lcall   *%cs:Previous
        # DOS's flags go back to the caller as they came.
        pushf
        jc      2f
        cmpw    %cs:SavedCount, %ax
        jae     3f
2:      movb    $1, %cs:Failed(%bx)
        incw    %cs:FailedWrites
3:      popf
        lret    $2

setup:
        cld
        movw    $0x81, %si
1:      lodsb
        cmpb    $' ', %al
        je      1b
        cmpb    $'/', %al
        je      report
        movw    $0x3521, %ax
        int     $0x21
        movw    %bx, Previous
        movw    %es, Previous+2
        movw    $0x2521, %ax
        movw    $hook, %dx
        int     $0x21
        # INT 65h's vector points at the counts, for the report.
        movw    $0x2565, %ax
        movw    $Counts, %dx
        int     $0x21
        movw    $0x3100, %ax
        movw    $ResidentParagraphs, %dx
        int     $0x21

report:
        movw    $0x3565, %ax
        int     $0x21
        movw    $FailedMessage, %dx
        movw    %es:(%bx), %ax
        call    print_count
        movw    $LaterMessage, %dx
        movw    %es:2(%bx), %ax
        call    print_count
        movw    $0x4C00, %ax
        int     $0x21

# Writes the text at DX, then AX in decimal and a line end.
print_count:
        pushw   %bx
        pushw   %ax
        movb    $0x09, %ah
        int     $0x21
        popw    %ax
        call    print_number
        movb    $0x09, %ah
        movw    $LineEnd, %dx
        int     $0x21
        popw    %bx
        ret

        .include "printnumber.inc"

FailedMessage:  .ascii "FAILED WRITES $"
LaterMessage:   .ascii "WRITES AFTER A FAILED ONE $"
LineEnd:        .ascii "\r\n$"

        .set    FirstFileHandle, 5
        .set    HandleCount, 20
        .set    ResidentParagraphs, 0x40

        .section .note.GNU-stack, "", @progbits

# A stand-in INT 21h for the handler test: it passes every call on to DOS,
# except that an erase meets a critical error at its first call on the
# drive (the attribute read, 4300h, that the DOS back end begins an erase
# with, or 41h itself), raised as DOS raises INT 24h, and that one write (40h) meets a break, raised as DOS may raise
# INT 23h: with the caller's registers, on a stack of DOS's own. The first
# erase's error allows "fail" and comes on a stack and with segments of
# DOS's own; the second one's does not, and comes with the caller's
# registers and return on the stack, as DOS lays them out. After the write
# that met the break it writes a line of its own to standard output: whether
# the break came back with every register and the stack as they were. On
# the way out (4Ch) it puts DOS's own vector back.

        .code16
        .text
        .globl  FakeDosEntry
FakeDosEntry:
        cmpb    $0x41, %ah
        je      2f
        cmpw    $0x4300, %ax
        jne     1f
2:
        cmpb    $0, %cs:ErasesSeen
        movb    $1, %cs:ErasesSeen
        je      critical
        jmp     critical_without_fail
1:
        cmpb    $0x4C, %ah
        je      leaving
        cmpb    $0x40, %ah
        jne     onward
        cmpb    $0, %cs:BreakDuringWrite
        je      onward
        movb    $0, %cs:BreakDuringWrite
        call    break_on_dos_stack
        pushf
        lcall   *%cs:PreviousDos
        # The write's own result and flags go back to the caller.
        pushf
        call    report_break
        popf
        lret    $2

leaving:
        pushw   %ds
        pushw   %bx
        xorw    %bx, %bx
        movw    %bx, %ds
        cli
        movw    %cs:PreviousDos, %bx
        movw    %bx, 0x84
        movw    %cs:PreviousDos+2, %bx
        movw    %bx, 0x86
        sti
        popw    %bx
        popw    %ds
onward:
        ljmpw   *%cs:PreviousDos

break_on_dos_stack:
        movw    %ax, %cs:Saved
        movw    %bx, %cs:Saved+2
        movw    %cx, %cs:Saved+4
        movw    %dx, %cs:Saved+6
        movw    %si, %cs:Saved+8
        movw    %di, %cs:Saved+10
        movw    %bp, %cs:Saved+12
        movw    %ds, %cs:Saved+14
        movw    %es, %cs:Saved+16
        movw    %ss, %cs:BreakCallerSs
        movw    %sp, %cs:BreakCallerSp
        movw    %cs:DosSegment, %ax
        cli
        movw    %ax, %ss
        movw    $0x0400, %sp
        sti
        movw    %cs:Saved, %ax
        int     $0x23
        movb    $0, %cs:BreakKept
        cmpw    $0x0400, %sp
        jne     1f
        cmpw    %cs:Saved, %ax
        jne     1f
        cmpw    %cs:Saved+2, %bx
        jne     1f
        cmpw    %cs:Saved+4, %cx
        jne     1f
        cmpw    %cs:Saved+6, %dx
        jne     1f
        cmpw    %cs:Saved+8, %si
        jne     1f
        cmpw    %cs:Saved+10, %di
        jne     1f
        cmpw    %cs:Saved+12, %bp
        jne     1f
        movw    %ds, %ax
        cmpw    %cs:Saved+14, %ax
        jne     1f
        movw    %es, %ax
        cmpw    %cs:Saved+16, %ax
        jne     1f
        movw    %ss, %ax
        cmpw    %cs:DosSegment, %ax
        jne     1f
        movb    $1, %cs:BreakKept
1:      cli
        movw    %cs:BreakCallerSs, %ss
        movw    %cs:BreakCallerSp, %sp
        sti
        movw    %cs:Saved, %ax
        movw    %cs:Saved+2, %bx
        movw    %cs:Saved+4, %cx
        movw    %cs:Saved+6, %dx
        movw    %cs:Saved+8, %si
        movw    %cs:Saved+10, %di
        movw    %cs:Saved+12, %bp
        movw    %cs:Saved+14, %ds
        movw    %cs:Saved+16, %es
        ret

report_break:
        pushaw
        pushw   %ds
        pushw   %cs
        popw    %ds
        movw    $BreakPassed, %dx
        movw    $BreakPassedEnd - BreakPassed, %cx
        cmpb    $1, BreakKept
        je      1f
        movw    $BreakFailed, %dx
        movw    $BreakFailedEnd - BreakFailed, %cx
1:      movw    $0x4000, %ax
        movw    $1, %bx
        pushf
        lcall   *%cs:PreviousDos
        popw    %ds
        popaw
        ret

critical:
        pushaw
        pushw   %ds
        pushw   %es
        movw    %ss, %cs:CallerSs
        movw    %sp, %cs:CallerSp
        movw    %cs:DosSegment, %ax
        cli
        movw    %ax, %ss
        movw    $0x0400, %sp
        sti
        movw    %ax, %ds
        movw    %ax, %es
        movw    $0x3A02, %ax            # fail, retry and ignore allowed; drive C:
        movw    $0x0002, %di            # drive not ready
        movw    $0x1111, %bp
        movw    $0x2222, %si
        movw    $0x3333, %bx
        movw    $0x4444, %cx
        movw    $0x5555, %dx
        int     $0x24
        movb    %al, %cs:Answer
        movb    $1, %cs:Kept
        cmpw    $0x0002, %di
        jne     1f
        cmpw    $0x1111, %bp
        jne     1f
        cmpw    $0x2222, %si
        jne     1f
        cmpw    $0x3333, %bx
        jne     1f
        cmpw    $0x4444, %cx
        jne     1f
        cmpw    $0x5555, %dx
        jne     1f
        cmpw    $0x0400, %sp
        jne     1f
        movw    %ss, %ax
        cmpw    %cs:DosSegment, %ax
        jne     1f
        movw    %ds, %ax
        cmpw    %cs:DosSegment, %ax
        jne     1f
        movw    %es, %ax
        cmpw    %cs:DosSegment, %ax
        je      2f
1:      movb    $0, %cs:Kept
2:      cli
        movw    %cs:CallerSs, %ss
        movw    %cs:CallerSp, %sp
        sti
        popw    %es
        popw    %ds
        popaw
        # The call failed: carry set in the caller's flags, AX = 83, "fail
        # on INT 24h".
fail_call:
        movw    $0x53, %ax
        pushw   %bp
        movw    %sp, %bp
        orw     $1, 6(%bp)
        popw    %bp
        iret

critical_without_fail:
        pushw   %es
        pushw   %ds
        pushw   %bp
        pushw   %di
        pushw   %si
        pushw   %dx
        pushw   %cx
        pushw   %bx
        pushw   %ax
        movw    %cs:DosSegment, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    $0x3002, %ax            # retry and ignore allowed, fail not; drive C:
        movw    $0x0002, %di            # drive not ready
        int     $0x24
        # The handler came back to DOS instead of failing the call itself.
        movb    $1, %cs:ReturnedToDos
        popw    %ax
        popw    %bx
        popw    %cx
        popw    %dx
        popw    %si
        popw    %di
        popw    %bp
        popw    %ds
        popw    %es
        jmp     fail_call

        .data
        .globl  PreviousDos, DosSegment, Answer, Kept, BreakDuringWrite, ReturnedToDos
PreviousDos:      .word 0, 0
DosSegment:       .word 0
CallerSs:         .word 0
CallerSp:         .word 0
Answer:           .byte 0xFF
Kept:             .byte 0
BreakDuringWrite: .byte 0
ReturnedToDos:    .byte 0
ErasesSeen:       .byte 0
BreakKept:        .byte 0
BreakCallerSs:    .word 0
BreakCallerSp:    .word 0
Saved:            .fill 9, 2, 0
BreakPassed:      .ascii "PASS a break on DOS's stack kept every register and the stack\r\n"
BreakPassedEnd:
BreakFailed:      .ascii "FAIL a break on DOS's stack kept every register and the stack\r\n"
BreakFailedEnd:

        .section .note.GNU-stack, "", @progbits

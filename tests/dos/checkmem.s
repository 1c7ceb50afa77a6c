# CHECKMEM: run after a program that HOLDMEM left N KB. Writes
# "HELD MEMORY INTACT" when the block HOLDMEM holds, and the memory control
# block in front of it, are as HOLDMEM left them, else "HELD MEMORY CHANGED".
# DOS loads CHECKMEM where the program ran, into HOLDMEM's gap, whose bytes
# the program's stack never reached still hold GapFill: the second line,
# "STACK UNUSED n", gives the length of the first run of at least 256 of
# them above CHECKMEM itself, the part of the program's stack it never used.
        .code16
        .arch   i8086
        .section .startup, "ax"
        .globl  _start
_start:
        cld
        movw    $0x3566, %ax
        int     $0x21
        movw    %es, %dx
        movw    %bx, %si
        pushw   %ds
        popw    %es
        movw    $ChangedMessage, %bp
        # The block's memory control block: "M" or "Z", an owner, the size.
        pushw   %ds
        decw    %dx
        movw    %dx, %ds
        incw    %dx
        movb    0, %al
        movw    1, %cx
        movw    3, %bx
        popw    %ds
        cmpb    $'M', %al
        je      1f
        cmpb    $'Z', %al
        jne     report
1:      jcxz    report
        cmpw    %si, %bx
        jne     report
        # Every byte of the block still HeldFill.
        movb    $HeldFill, %al
2:      testw   %bx, %bx
        jz      3f
        pushw   %es
        movw    %dx, %es
        xorw    %di, %di
        movw    $16, %cx
        repe scasb
        popw    %es
        jne     report
        incw    %dx
        decw    %bx
        jmp     2b
3:      movw    $IntactMessage, %bp
report:
        movb    $0x09, %ah
        movw    %bp, %dx
        int     $0x21
        # The first run of at least 256 GapFill bytes above this program.
        movw    $__image_end, %di
        movb    $GapFill, %al
4:      cmpw    $0xFF00, %di
        jae     7f
        cmpb    %al, (%di)
        je      5f
        incw    %di
        jmp     4b
5:      movw    %di, %bx
6:      incw    %di
        jz      7f
        cmpb    %al, (%di)
        je      6b
        movw    %di, %cx
        subw    %bx, %cx
        cmpw    $256, %cx
        jb      4b
        jmp     8f
7:      xorw    %cx, %cx
8:      movb    $0x09, %ah
        movw    $StackMessage, %dx
        int     $0x21
        movw    %cx, %ax
        call    print_number
        movb    $0x09, %ah
        movw    $LineEnd, %dx
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21

        .include "printnumber.inc"

IntactMessage:  .ascii "HELD MEMORY INTACT\r\n$"
ChangedMessage: .ascii "HELD MEMORY CHANGED\r\n$"
StackMessage:   .ascii "STACK UNUSED $"
LineEnd:        .ascii "\r\n$"

        .set    HeldFill, 0xC3
        .set    GapFill, 0xA7

        .section .note.GNU-stack, "", @progbits

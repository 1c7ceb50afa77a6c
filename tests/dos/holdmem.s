# HOLDMEM N: a resident program of the tests that leaves the next program
# N KB of memory and holds the rest. It allocates a block of N KB and then
# all memory above it, fills the block above with HeldFill and the N KB with
# GapFill, frees the N KB and stays resident with the block above, whose
# segment and size it leaves in the vector of INT 66h for CHECKMEM. DOS
# gives the next program the largest free block: the N KB. Writes
# "HOLDMEM FAILED" and ends with exit code 1 where DOS refuses a step.
        .code16
        .arch   i8086
        .section .startup, "ax"
        .globl  _start
_start:
        cld
        # The stack goes into the part that stays resident.
        movw    $ResidentParagraphs * 16, %sp
        # N from the command tail, in decimal.
        movw    $0x81, %si
        xorw    %bx, %bx
1:      lodsb
        cmpb    $' ', %al
        je      1b
2:      cmpb    $'0', %al
        jb      3f
        cmpb    $'9', %al
        ja      3f
        subb    $'0', %al
        cbw
        xchgw   %ax, %bx
        movw    $10, %cx
        mulw    %cx
        addw    %ax, %bx
        lodsb
        jmp     2b
        # N KB are N * 64 paragraphs.
3:      movb    $6, %cl
        shlw    %cl, %bx
        movw    %bx, GapParagraphs
        # Keep 1 KB of our own block: the PSP and this code.
        movb    $0x4A, %ah
        movw    $ResidentParagraphs, %bx
        int     $0x21
        jc      failed
        movb    $0x48, %ah
        movw    GapParagraphs, %bx
        int     $0x21
        jc      failed
        movw    %ax, GapSegment
        # All the rest: DOS answers the largest size to a request it cannot meet.
        movb    $0x48, %ah
        movw    $0xFFFF, %bx
        int     $0x21
        movb    $0x48, %ah
        movw    %bx, HeldParagraphs
        int     $0x21
        jc      failed
        movw    %ax, HeldSegment
        movb    $HeldFill, %al
        movw    HeldSegment, %dx
        movw    HeldParagraphs, %bx
        call    fill
        movb    $GapFill, %al
        movw    GapSegment, %dx
        movw    GapParagraphs, %bx
        call    fill
        # INT 66h's vector: offset = size in paragraphs, segment = the block.
        pushw   %ds
        movw    $0x2566, %ax
        movw    HeldParagraphs, %dx
        movw    HeldSegment, %ds
        int     $0x21
        popw    %ds
        movw    GapSegment, %es
        movb    $0x49, %ah
        int     $0x21
        jc      failed
        movw    $0x3100, %ax
        movw    $ResidentParagraphs, %dx
        int     $0x21

failed:
        pushw   %cs
        popw    %ds
        movb    $0x09, %ah
        movw    $FailedMessage, %dx
        int     $0x21
        movw    $0x4C01, %ax
        int     $0x21

# Fills BX paragraphs from segment DX with AL.
fill:
        pushw   %es
1:      testw   %bx, %bx
        jz      2f
        movw    %dx, %es
        xorw    %di, %di
        movw    $16, %cx
        rep stosb
        incw    %dx
        decw    %bx
        jmp     1b
2:      popw    %es
        ret

FailedMessage:  .ascii "HOLDMEM FAILED\r\n$"

        .set    ResidentParagraphs, 0x40
        .set    HeldFill, 0xC3
        .set    GapFill, 0xA7
        .globl  HeldFill, GapFill

        .data
GapParagraphs:  .word 0
GapSegment:     .word 0
HeldParagraphs: .word 0
HeldSegment:    .word 0

        .section .note.GNU-stack, "", @progbits

# BREAKAT: a resident program of the tests that types Ctrl-C at a chosen
# moment of the next program run. BREAKAT FF N arms it: once the program
# that the shell starts next has made its Nth call of INT 21h function FFh
# (hex) and DOS has answered it, a Ctrl-C goes into the keyboard buffer
# through the BIOS, as if the user had typed it right then. DOS finds it at
# its next look for a break. Counting starts with the shell's start of a
# program (function 4Bh) and stops at the program's end (4Ch), so that the
# shell's own calls never count; the Ctrl-C is typed once. The first BREAKAT
# stays resident; a later one only arms the copy that INT 66h points at.
        .code16
        .arch   i8086
        .section .startup, "ax"
        .globl  _start
_start:
        jmp     setup

Signature:      .ascii "BRKAT"
Previous:       .word 0, 0
Function:       .byte 0
Target:         .word 0
Count:          .word 0
Counting:       .byte 0

hook:
        cmpb    $0x4B, %ah
        jne     1f
        movw    $0, %cs:Count
        movb    $1, %cs:Counting
        jmp     onward
1:      cmpb    $0x4C, %ah
        jne     2f
        movb    $0, %cs:Counting
        jmp     onward
2:      cmpb    $0, %cs:Counting
        je      onward
        cmpb    %cs:Function, %ah
        je      counted
onward:
        ljmp    *%cs:Previous
counted:
        sti
        pushf
        lcall   *%cs:Previous
        # DOS's flags and registers go back to the caller as they came.
        pushf
        pushw   %ax
        pushw   %cx
        incw    %cs:Count
        movw    %cs:Count, %ax
        cmpw    %cs:Target, %ax
        jne     3f
        movb    $0, %cs:Counting
        # Store keystroke: scan code 2Eh (the C key), character 03h.
        movb    $0x05, %ah
        movw    $0x2E03, %cx
        int     $0x16
3:      popw    %cx
        popw    %ax
        popf
        lret    $2

setup:
        cld
        movw    $0x81, %si
        call    skip_blanks
        xorw    %bx, %bx
        movw    $2, %cx
4:      lodsb
        call    hex_digit
        shlb    $1, %bl
        shlb    $1, %bl
        shlb    $1, %bl
        shlb    $1, %bl
        orb     %al, %bl
        loop    4b
        pushw   %bx
        call    skip_blanks
        xorw    %dx, %dx
5:      lodsb
        subb    $'0', %al
        cmpb    $9, %al
        ja      6f
        xorb    %ah, %ah
        pushw   %ax
        movw    %dx, %ax
        movw    $10, %cx
        mulw    %cx
        popw    %cx
        addw    %cx, %ax
        movw    %ax, %dx
        jmp     5b
6:      popw    %bx
        # A resident copy is known by its signature where INT 66h points.
        pushw   %bx
        pushw   %dx
        movw    $0x3566, %ax
        int     $0x21
        popw    %dx
        popw    %ax
        cmpw    $Signature, %bx
        jne     install
        movw    %bx, %di
        movw    $Signature, %si
        movw    $5, %cx
        repe cmpsb
        jne     install
        movb    %al, %es:Function
        movw    %dx, %es:Target
        movw    $0, %es:Count
        movb    $0, %es:Counting
        movw    $0x4C00, %ax
        int     $0x21

install:
        movb    %al, Function
        movw    %dx, Target
        movw    $0x3521, %ax
        int     $0x21
        movw    %bx, Previous
        movw    %es, Previous+2
        movw    $0x2521, %ax
        movw    $hook, %dx
        int     $0x21
        movw    $0x2566, %ax
        movw    $Signature, %dx
        int     $0x21
        movw    $0x3100, %ax
        movw    $ResidentParagraphs, %dx
        int     $0x21

skip_blanks:
        lodsb
        cmpb    $' ', %al
        je      skip_blanks
        decw    %si
        ret

# The hex digit in AL (0-9, A-F, a-f) as its value.
hex_digit:
        subb    $'0', %al
        cmpb    $9, %al
        jbe     7f
        andb    $0xDF, %al
        subb    $'A' - '0' - 10, %al
7:      ret

        .set    ResidentParagraphs, 0x40

        .section .note.GNU-stack, "", @progbits

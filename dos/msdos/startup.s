# DOS back end: the start-up of a .COM program and the entries of the
# Ctrl-C (INT 23h) and critical-error (INT 24h) interrupts. May use only the
# processor and the memory block DOS gives the program.
#
# The start-up first makes sure the program can run at all, in code that any
# 8086 runs: DOS 3.0 or later, a 386 or later, and a memory block that holds
# the image, its data and its stack (com.ld gives the figure). Where one
# falls short it writes one line through DOS and ends with exit code 4,
# having changed nothing; under DOS 1, which knows no exit code, it just
# ends.
#
# The C++ code is compiled with -m16: 32-bit code in a 16-bit segment. It
# addresses locals through the whole of ESP and EBP and expects DS = ES = SS
# and a clear direction flag, so every way into it sets those first.

        .code16
        .section .startup, "ax"
        .globl _start
_start:
        .arch   i8086
        cld
        # DOS 1 answers AL = 0; keep the major version for the way out.
        movw    $0x3000, %ax
        int     $0x21
        movb    %al, %bl
        movw    $OldDosMessage, %dx
        cmpb    $3, %al
        jb      refuse
        # An 8086 or 80186 keeps FLAGS bits 12 to 15 set; a 286 in real mode
        # keeps bits 12 to 14 clear. Only a 386 or later changes them.
        pushf
        popw    %cx
        movw    %cx, %ax
        andw    $0x0FFF, %ax
        pushw   %ax
        popf
        pushf
        popw    %ax
        andw    $0xF000, %ax
        cmpw    $0xF000, %ax
        je      1f
        movw    %cx, %ax
        orw     $0x7000, %ax
        pushw   %ax
        popf
        pushf
        popw    %ax
1:      pushw   %cx
        popf
        movw    $ProcessorMessage, %dx
        cmpw    $0xF000, %ax
        je      refuse
        testw   $0x7000, %ax
        jz      refuse
        # Word 2 of the PSP is the first segment past the program's block.
        movw    0x0002, %ax
        movw    %cs, %cx
        subw    %cx, %ax
        movw    $MemoryMessage, %dx
        cmpw    $__memory_paragraphs, %ax
        jb      refuse
        .arch   i386
        movl    $__stack_top, %esp
        xorl    %ebp, %ebp
        # DOS loads the image only; .bss is ours to clear.
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        # Constructors of static objects, in link order.
        movl    $__init_array_start, %esi
1:      cmpl    $__init_array_end, %esi
        jae     2f
        calll   *(%esi)
        addl    $4, %esi
        jmp     1b
2:      calll   DosMain
        # DosMain ends the program and never returns; stop here if it did.
3:      hlt
        jmp     3b

        .arch   i8086
refuse:
        movb    $0x09, %ah
        int     $0x21
        cmpb    $2, %bl
        jb      1f
        movw    $0x4C04, %ax
        int     $0x21
1:      int     $0x20

OldDosMessage:
        .ascii  "This program needs DOS 3.0 or later.\r\n$"
ProcessorMessage:
        .ascii  "This program needs a 386 or later processor.\r\n$"
MemoryMessage:
        .ascii  "This program needs "
        .byte   __memory_kb_tens, __memory_kb_ones
        .ascii  " KB of free memory.\r\n$"
        .arch   i386

# INT 23h: DOS raises it with the registers of the DOS call that noticed the
# break, on whatever stack it chooses. The entry runs the C++ side on a
# stack of its own, which ends the program through the common end path or
# returns when that path is already running, and DOS then resumes the
# interrupted call. The end path calls DOS and may meet a second break: that
# one finds the first stack in use and runs on a small one of its own, where
# it only returns.
        .text
        .globl  BreakEntry
BreakEntry:
        movw    %ax, %cs:BreakAx
        movw    %ss, %cs:BreakSs
        movl    %esp, %cs:BreakEsp
        movw    %cs, %ax
        cli
        movw    %ax, %ss
        movl    $BreakStackTop, %esp
        cmpb    $0, %cs:BreakDepth
        je      1f
        movl    $NestedBreakStackTop, %esp
1:      incb    %cs:BreakDepth
        sti
        pushl   %cs:BreakEsp
        pushw   %cs:BreakSs
        movw    %cs:BreakAx, %ax
        pushal
        pushw   %ds
        pushw   %es
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        cld
        calll   DosBreak
        popw    %es
        popw    %ds
        popal
        cli
        popw    %cs:BreakSs
        popl    %cs:BreakEsp
        decb    %cs:BreakDepth
        movw    %cs:BreakSs, %ss
        movl    %cs:BreakEsp, %esp
        sti
        iret

# INT 24h: DOS raises it with its own segments, on a stack that holds, above
# the interrupt's own return, the caller's registers at the INT 21h and the
# caller's return (AX BX CX DX SI DI BP DS ES, IP CS FLAGS). DOS needs BX,
# CX, DX, SI, DI, BP, DS, ES, SS and SP back as they came; AL is the answer.
# The C++ side records the error and chooses the answer on a private stack
# with the program's segments. Where DOS does not allow "fail", the entry
# instead returns to the caller itself, as if the INT 21h had failed, by
# taking the caller's registers and return off that stack: DOS documents
# this way out, provided the next DOS call is above function 0Ch, as every
# call of the layer is.
        .globl  CriticalErrorEntry
CriticalErrorEntry:
        movw    %ax, %cs:CriticalAx
        movw    %di, %cs:CriticalDi
        movw    %ss, %cs:CriticalSs
        movl    %esp, %cs:CriticalEsp
        movw    %cs, %ax
        cli
        movw    %ax, %ss
        movl    $CriticalStackTop, %esp
        sti
        pushal
        pushw   %ds
        pushw   %es
        movw    %ax, %ds
        movw    %ax, %es
        cld
        movzwl  %cs:CriticalDi, %eax
        pushl   %eax
        movzwl  %cs:CriticalAx, %eax
        pushl   %eax
        calll   DosCriticalError
        addl    $8, %esp
        movb    %al, %cs:CriticalAnswer
        popw    %es
        popw    %ds
        popal
        cli
        movw    %cs:CriticalSs, %ss
        movl    %cs:CriticalEsp, %esp
        sti
        movw    %cs:CriticalAx, %ax
        movb    %cs:CriticalAnswer, %al
        cmpb    $0xFF, %al
        je      1f
        iret
1:      addw    $6, %sp
        popw    %ax
        popw    %bx
        popw    %cx
        popw    %dx
        popw    %si
        popw    %di
        popw    %bp
        popw    %ds
        popw    %es
        # The caller sees carry set and AX = 83, "fail on INT 24h".
        movw    $0x53, %ax
        pushw   %bp
        movw    %sp, %bp
        orw     $1, 6(%bp)
        popw    %bp
        iret

        .bss
        .balign 4
CriticalEsp:    .skip 4
CriticalAx:     .skip 2
CriticalDi:     .skip 2
CriticalSs:     .skip 2
CriticalAnswer: .skip 2
BreakEsp:       .skip 4
BreakSs:        .skip 2
BreakAx:        .skip 2
BreakDepth:     .skip 1
        .balign 16
        .skip   1024
CriticalStackTop:
        .skip   1024
BreakStackTop:
        .skip   256
NestedBreakStackTop:

        .section .note.GNU-stack, "", @progbits

# DOS back end: the start-up of a .COM program and the entries of the
# Ctrl-C (INT 23h) and critical-error (INT 24h) interrupts. May use only the
# processor (a 386 or later) and the program segment DOS gives a .COM.
#
# The C++ code is compiled with -m16: 32-bit code in a 16-bit segment. It
# addresses locals through the whole of ESP and EBP and expects DS = ES = SS
# and a clear direction flag, so every way into it sets those first.

        .code16
        .section .startup, "ax"
        .globl _start
_start:
        cld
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

# INT 23h: DOS raises it with the registers and stack of the DOS call that
# noticed the break. The C++ side ends the program through the common end
# path, or returns when that path is already running, and DOS then resumes
# the interrupted call.
        .text
        .globl  BreakEntry
BreakEntry:
        pushal
        pushw   %ds
        pushw   %es
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        cli
        movw    %ax, %ss
        movzwl  %sp, %esp
        sti
        cld
        calll   DosBreak
        popw    %es
        popw    %ds
        popal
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
        .balign 16
        .skip   1024
CriticalStackTop:

        .section .note.GNU-stack, "", @progbits

# Ends the machine the tests boot: writes a byte to the port of qemu's
# isa-debug-exit device (F4h), which stops qemu with exit status 1. On a PC
# without that device it just ends.
        .code16
        .arch   i8086
        .section .startup, "ax"
        .globl  _start
_start:
        movw    $0xF4, %dx
        xorb    %al, %al
        outb    %al, %dx
        int     $0x20

        .section .note.GNU-stack, "", @progbits

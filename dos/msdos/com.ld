/* A flat DOS .COM image: DOS loads it at offset 0x100 of its memory block
   and starts it there. .bss follows the image and takes no room in the
   file; the stack lies right above .bss and grows down towards it. The
   program needs its block to reach __stack_top, which the start-up checks
   against the memory DOS gave it.

   STACK_SIZE is what the deepest walk uses, 25,136 bytes as measured on
   FreeDOS by the tests (a walk 32 directory levels deep, the most a DOS
   path holds, with its erase action and output at the bottom), rounded up
   to 25 KB, plus 2 KB for the interrupt handlers of DOS, the BIOS and
   resident programs that run on the program's stack. The tests fail when
   the deepest walk leaves less than those 2 KB unused. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 0x6C00;

SECTIONS
{
    . = 0x100;
    .text : { *(.startup) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .init_array : {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    }
    .data : { *(.data .data.*) }
    __image_end = .;
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        __bss_end = .;
    }
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors*) }
}

__stack_top = ALIGN(__bss_end, 16) + STACK_SIZE;
__memory_paragraphs = __stack_top / 16;
__memory_kb = (__stack_top + 1023) / 1024;
__memory_kb_tens = 48 + __memory_kb / 10;
__memory_kb_ones = 48 + __memory_kb % 10;

ASSERT(__stack_top <= 0xFFF0, "program, data and stack do not fit one 64 KB segment")
ASSERT(__memory_kb >= 10, "the memory message takes two digits")

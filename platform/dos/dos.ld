/* MZ executables for real-mode DOS: a 32-byte header written here, one code segment
   (CS, up to 64 KiB), one data group (DS = ES = SS, up to 64 KiB) holding read-only
   data, data, BSS and the stack, and a far segment (up to 64 KiB) right after it
   holding the large zero-initialised buffers (platform/far_array.h). No relocations:
   the startup code finds the data group at CS + __code_paras, the far segment at
   CS + __far_paras. Objects start at offset 0x10 of the data group and of the far
   segment, so no object lies at the null pointer. The header's minimum and maximum
   allocation are both what the data group and the far segment need beyond the file:
   DOS gives the program exactly that or, with too little memory, refuses to load it. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

HEADER_SIZE = 32;
/* The deepest stack measured (DOSSTACK=, perprint) was about 1.4 KiB. */
STACK_SIZE = DEFINED(STACK_SIZE) ? STACK_SIZE : 0x1000;

SECTIONS
{
  .mzheader 0 : AT(0)
  {
    SHORT(0x5A4D)                              /* "MZ" */
    SHORT(__file_size % 512)                   /* bytes in the last page */
    SHORT((__file_size + 511) / 512)           /* pages of 512 bytes */
    SHORT(0)                                   /* relocations */
    SHORT(HEADER_SIZE / 16)                    /* header paragraphs */
    SHORT(__min_paras)                         /* BSS, stack and far segment beyond the file */
    SHORT(__min_paras)                         /* most extra paragraphs: no more */
    SHORT(__code_paras)                        /* SS, relative to the load segment */
    SHORT(__stack_top)                         /* SP */
    SHORT(0)                                   /* checksum */
    SHORT(_start)                              /* IP */
    SHORT(0)                                   /* CS */
    SHORT(0x1C)                                /* relocation table */
    SHORT(0)                                   /* overlay */
    LONG(0)
  }

  .text 0 : AT(HEADER_SIZE)
  {
    KEEP(*(.text.startup_entry))
    *(.text .text.*)
    . = ALIGN(16);
  }
  __code_size = SIZEOF(.text);
  __code_paras = __code_size / 16;

  /* One output section for all loaded data, so that its place in the file follows
     from its offset in the data group alone. */
  .data 0x10 : AT(HEADER_SIZE + __code_size + 0x10)
  {
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
    *(.data .data.*)
    . = ALIGN(16);
  }
  __data_end = .;
  /* Listed before .bss, whose .bss.* would take its input sections; its addresses are
     offsets in the far segment, which follows the stack in memory. */
  .far 0x10 (NOLOAD) :
  {
    __far_start = .;
    *(.bss.far)
    . = ALIGN(16);
    __far_end = .;
  }
  .bss __data_end (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    *(.isr_stack)
    . = ALIGN(16);
    __bss_end = .;
  }
  .stack (NOLOAD) :
  {
    . += STACK_SIZE;
    __stack_top = .;
  }

  __file_size = HEADER_SIZE + __code_size + __data_end;
  __far_paras = __code_paras + (__stack_top + 15) / 16;
  __min_paras = __far_paras + (__far_end + 15) / 16 - (__code_paras + __data_end / 16);
  __data_size = __data_end - 0x10;
  __bss_size = __bss_end - __bss_start;
  __far_size = __far_end - __far_start;
  /* What the data group may still take, up to the limit asserted below. */
  __group_free = 0xFFF0 - __stack_top;

  ASSERT(__code_size <= 0x10000, "code segment over 64 KiB")
  /* SP must stay below 0x10000 with room for the pushes, the high half of ESP 0. */
  ASSERT(__stack_top <= 0xFFF0, "data, BSS and stack over 64 KiB")
  ASSERT(__far_end <= 0x10000, "far segment over 64 KiB")

  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.gnu*) *(.rel*) *(.debug*) *(.fini_array*) *(.dtors) }
}

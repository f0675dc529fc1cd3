# Entry point and interrupt stubs of the DOS programs (real mode, code segment CS,
# one data group DS = ES = SS). The linker script provides the symbols used here.
        .code16
        .section .text.startup_entry, "ax"
        .globl _start
_start:
        cli
        movw    %cs, %ax
        addw    $__code_paras, %ax
        movw    %ax, %ss
        movl    $__stack_top, %esp      # the high half of ESP must be 0 in this model
        sti
        movw    %es, %bx                # DOS enters with ES = the PSP
        movw    %ax, %ds
        movw    %ax, %es
        # DOS does not clear the BSS; nothing may be stored there before this.
        cld
        movl    $__bss_start, %edi
        movl    $__bss_end, %ecx
        subl    %edi, %ecx
        xorb    %al, %al
        rep stosb
        # The far segment is zero-initialised storage as well; ES is the data group again
        # afterwards.
        movw    %cs, %ax
        addw    $__far_paras, %ax
        movw    %ax, %es
        movl    $__far_start, %edi
        movl    $__far_end, %ecx
        subl    %edi, %ecx
        xorb    %al, %al
        rep stosb
        movw    %ds, %ax
        movw    %ax, %es
        movw    %bx, dos_psp_segment
        # The stack below the entry is painted, so that the exit can tell how deep it grew.
        movl    $__bss_end, %edi
        movl    $__stack_top - 16, %ecx
        subl    %edi, %ecx
        movb    $0xA5, %al
        rep stosb
        xorl    %ebp, %ebp
        # Doubles are rounded to 53 bits as on the Linux build (SSE), not kept at the
        # 64 bits of the 387's default, so that the same personality encodes alike.
        fninit
        fldcw   fpu_control
        calll   dos_start               # never returns

# Interrupt stubs: interrupt vectors point here. Each slot calls the plain function
# in dos_stub_handlers[slot] on a stack of the program's own, with the program's DS
# and ES, and returns with the 16-bit IRET. The handler sends its own end of interrupt.
        .text
        .globl dos_stub_0, dos_stub_1, dos_stub_2, dos_stub_3
dos_stub_0:
        pushw   %ax
        movw    $0, %ax
        jmp     stub_common
dos_stub_1:
        pushw   %ax
        movw    $1, %ax
        jmp     stub_common
dos_stub_2:
        pushw   %ax
        movw    $2, %ax
        jmp     stub_common
dos_stub_3:
        pushw   %ax
        movw    $3, %ax
        jmp     stub_common

stub_common:
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        pushal
        movw    %cs, %bx
        addw    $__code_paras, %bx
        movw    %bx, %ds
        movw    %bx, %es
        cld
        # Only the outermost entry switches stacks: a handler that enables interrupts
        # can be interrupted again while it runs on the program's interrupt stack.
        incw    dos_stub_depth
        cmpw    $1, dos_stub_depth
        jne     1f
        movw    %ss, dos_stub_saved_ss
        movl    %esp, dos_stub_saved_esp
        movw    %bx, %ss
        movl    $__isr_stack_top, %esp
1:
        movzwl  %ax, %eax
        movl    dos_stub_handlers(,%eax,4), %eax
        calll   *%eax
        cli
        decw    dos_stub_depth
        jnz     2f
        movw    dos_stub_saved_ss, %ss
        movl    dos_stub_saved_esp, %esp
2:
        popal
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popw    %ax
        iret

        .section .rodata
        .balign 2
fpu_control:            .word 0x027F    # all exceptions masked, 53-bit precision, nearest

        .bss
        .globl dos_stub_handlers
        .balign 4
dos_stub_handlers:      .space 16
dos_stub_saved_esp:     .space 4
dos_stub_saved_ss:      .space 2
dos_stub_depth:         .space 2

        # The handlers enable interrupts, so the timer's handler (and whatever programs
        # have hooked it) can run on this stack as well.
        .section .isr_stack, "aw", @nobits
        .balign 16
        .space  2048
        .globl __isr_stack_top
__isr_stack_top:

        .text
# Critical error (int 24h): fail the call, so the program sees an error code
# instead of DOS asking "Abort, Retry, Fail" and perhaps ending it with hooks in place.
        .globl dos_critical_error_stub
dos_critical_error_stub:
        movb    $3, %al
        iret

        .section .note.GNU-stack, "", @progbits

// Process entry of the released Linux sampler on AArch64, which links no C library: nothing
// runs between the kernel's exec and main. Its first instructions move to a static stack of
// the runner's own, so that the process uses no byte of the kernel's stack beyond what exec
// wrote there (see start_linux_x86_64.S). main's result becomes the exit status.
    .text
    .globl _start
    .type _start,%function
_start:
    adrp x0, runner_stack_top
    add x0, x0, :lo12:runner_stack_top
    mov sp, x0
    mov x29, #0                     // outermost frame
    mov x30, #0
    bl main
    mov x8, #94                     // exit_group
    svc #0
    brk #0                          // never reached
    .size _start, .-_start

    .bss
    .balign 16
runner_stack:
    .space 16384
runner_stack_top:
    .section .note.GNU-stack,"",%progbits

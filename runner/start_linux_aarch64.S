// Process entry of the released Linux sampler on AArch64, which links no C library: nothing
// runs between the kernel's exec and main (see start_linux_x86_64.S). The kernel starts the
// process with sp 16-byte aligned; main's result becomes the exit status.
    .text
    .globl _start
    .type _start,%function
_start:
    mov x29, #0                     // outermost frame
    mov x30, #0
    mov x0, sp
    and x0, x0, #-16
    mov sp, x0
    bl main
    mov x8, #94                     // exit_group
    svc #0
    brk #0                          // never reached
    .size _start, .-_start
    .section .note.GNU-stack,"",%progbits

// Process entry of the released Linux sampler, which links no C library: nothing runs between
// the kernel's exec and main, so nothing can fail, allocate or print there. Everything the
// process uses is mapped by the kernel at exec (code, the zeroed regions, the stack); if the
// address space does not allow it, exec itself fails or the process is killed before it
// executes a single instruction of its own.
//
// The kernel starts the process with the stack pointer 16-byte aligned; main gets the usual
// alignment (8 below a 16-byte boundary at entry), and its result becomes the exit status.
    .text
    .globl _start
    .type _start,@function
_start:
    xor %ebp, %ebp                  // outermost frame
    and $-16, %rsp
    call main
    mov %eax, %edi
    mov $231, %eax                  // exit_group
    syscall
    hlt                             // never reached
    .size _start, .-_start
    .section .note.GNU-stack,"",@progbits

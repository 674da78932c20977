// Process entry of the released Linux sampler, which links no C library: nothing runs between
// the kernel's exec and main, so nothing can fail, allocate or print there. Everything the
// process uses is mapped by the kernel at exec (code, the zeroed regions, the stack); if the
// address space does not allow it, exec itself fails or the process is killed before it
// executes a single instruction of its own.
//
// The first instruction moves to a static stack of the runner's own: the process then uses no
// byte of the kernel's stack beyond what exec itself wrote there (arguments, environment and
// the tables that point at them), so a stack limit that lets exec succeed is enough, however
// far below the top the kernel's random offset put the first stack pointer. The runner needs
// well under 1 KiB of it (-fstack-usage: main, run_host, launch_module and the CRC are 200
// bytes together, launch_guarded pushes 56); the module runs on its own 1 MiB stack.
// main gets the usual alignment (8 below a 16-byte boundary at entry), and its result becomes
// the exit status.
    .text
    .globl _start
    .type _start,@function
_start:
    lea runner_stack_top(%rip), %rsp
    xor %ebp, %ebp                  // outermost frame
    call main
    mov %eax, %edi
    mov $231, %eax                  // exit_group
    syscall
    hlt                             // never reached
    .size _start, .-_start

    .bss
    .balign 16
runner_stack:
    .space 16384
runner_stack_top:
    .section .note.GNU-stack,"",@progbits

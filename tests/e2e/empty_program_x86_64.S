// A program that only exits with status 0, linked as the sampler is (static PIE, no C
// library): what the kernel needs to start any program, held beside what the sampler needs.
    .text
    .globl _start
    .type _start,@function
_start:
    mov $231, %eax                  // exit_group(0)
    xor %edi, %edi
    syscall
    hlt
    .size _start, .-_start
    .section .note.GNU-stack,"",@progbits

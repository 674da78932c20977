// The first item of the module image's code. Every failed check calls it with the state
// block's address in rdi; it continues at the runner's landing and never returns.
    .section .text.module_trap_stub,"ax",@progbits
    .globl module_trap_stub
    .hidden module_trap_stub
    .type module_trap_stub,@function
module_trap_stub:
    jmp *8(%rdi)
    .size module_trap_stub, .-module_trap_stub
    .section .note.GNU-stack,"",@progbits

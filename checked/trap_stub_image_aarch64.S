// The first item of the AArch64 module image's code. Every failed check calls it with the
// state block's address in x0; it continues at the runner's landing and never returns.
    .section .text.module_trap_stub,"ax",%progbits
    .balign 4
    .globl module_trap_stub
    .hidden module_trap_stub
    .type module_trap_stub,%function
module_trap_stub:
    ldr x16, [x0, #8]
    br x16
    .size module_trap_stub, .-module_trap_stub
    .section .note.GNU-stack,"",%progbits

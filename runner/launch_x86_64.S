// int64_t launch_guarded(ContextBlock* block, ModuleEntry entry)
//
// Calls the module entry with the block, recording the runner's stack in the runner_stack slot
// and the address of the landing below in the trap_landing slot. A trap jumps to the landing
// from any depth of module calls; the landing does not unwind (the image has no unwind
// tables): it returns to the stack position recorded here and sets launch_trapped.
    .text
    .globl launch_guarded
    .type launch_guarded,@function
launch_guarded:
    push %rbp
    push %rbx
    push %r12
    push %r13
    push %r14
    push %r15
    sub $8, %rsp                    // 16-byte alignment at the call
    movl $0, launch_trapped(%rip)
    mov %rdi, launch_block(%rip)
    mov %rsp, 0(%rdi)               // runner_stack
    lea trap_landing(%rip), %rax
    mov %rax, 8(%rdi)               // trap_landing
    call *%rsi
resume:
    add $8, %rsp
    pop %r15
    pop %r14
    pop %r13
    pop %r12
    pop %rbx
    pop %rbp
    ret

trap_landing:
    cld
    mov launch_block(%rip), %rdi    // the runner's own record, not whatever the module passed
    mov 0(%rdi), %rsp
    movl $1, launch_trapped(%rip)
    mov $-1, %rax
    jmp resume
    .size launch_guarded, .-launch_guarded

    .bss
    .balign 8
launch_block:
    .quad 0
    .globl launch_trapped
launch_trapped:
    .long 0
    .long 0
    .section .note.GNU-stack,"",@progbits

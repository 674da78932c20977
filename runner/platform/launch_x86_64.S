// int64_t launch_guarded(ContextBlock* block, ModuleEntry entry), System V convention.
//
// Calls the module entry with the block on the module's own 1 MiB stack (a static area), so
// the thread's stack size decides nothing. The runner_stack and trap_landing slots are filled
// for the trap stub to read, but the landing resumes from the runner's own copy of its stack
// position and jumps to its own resume point: a module that overwrote the slots cannot
// redirect the runner. The landing does not unwind (the image has no unwind tables).
//
// One source for the Linux (ELF) and the Windows (PE/COFF) runner: the Windows runner calls
// this with the System V convention too (MODULE_ABI), so only the object-format directives
// differ.
#if defined(__ELF__)
#define FUNCTION_TYPE(name) .type name,@function
#define FUNCTION_SIZE(name) .size name, .-name
#define HIDDEN(name) .hidden name
#else
#define FUNCTION_TYPE(name) .def name; .scl 2; .type 32; .endef
#define FUNCTION_SIZE(name)
#define HIDDEN(name)
#endif

    .text
    .globl launch_guarded
    HIDDEN(launch_guarded)
    FUNCTION_TYPE(launch_guarded)
launch_guarded:
    push %rbp
    push %rbx
    push %r12
    push %r13
    push %r14
    push %r15
    sub $8, %rsp                        // 16-byte alignment, kept on the module stack too
    movl $0, launch_trapped(%rip)
    mov %rsp, launch_saved_stack(%rip)  // the runner's own copy
    mov %rsp, 0(%rdi)                   // runner_stack slot
    lea trap_landing(%rip), %rax
    mov %rax, 8(%rdi)                   // trap_landing slot
    lea module_stack_top(%rip), %rsp
    call *%rsi
resume:
    mov launch_saved_stack(%rip), %rsp  // back on the runner's stack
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
    movl $1, launch_trapped(%rip)
    mov $-1, %rax
    jmp resume
    FUNCTION_SIZE(launch_guarded)

    .bss
    .balign 16
module_stack:
    .space 1048576
module_stack_top:
    .balign 8
launch_saved_stack:
    .quad 0
    .globl launch_trapped
    HIDDEN(launch_trapped)
launch_trapped:
    .long 0
    .long 0
#if defined(__ELF__)
    .section .note.GNU-stack,"",@progbits
#endif

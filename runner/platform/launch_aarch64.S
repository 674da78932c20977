// int64_t launch_guarded(ContextBlock* block, ModuleEntry entry), AAPCS64.
//
// Calls the module entry with the block on the module's own 1 MiB stack (a static area), so
// the thread's stack size decides nothing. The runner_stack and trap_landing slots are filled
// for the trap stub to read, but the landing resumes from the runner's own copy of its stack
// position and branches to its own resume point: a module that overwrote the slots cannot
// redirect the runner. The landing does not unwind (the image has no unwind tables).
    .text
    .balign 4
    .globl launch_guarded
    .hidden launch_guarded
    .type launch_guarded,%function
launch_guarded:
    stp x29, x30, [sp, #-160]!          // every callee-saved register the module may use
    mov x29, sp
    stp x19, x20, [sp, #16]
    stp x21, x22, [sp, #32]
    stp x23, x24, [sp, #48]
    stp x25, x26, [sp, #64]
    stp x27, x28, [sp, #80]
    stp d8, d9, [sp, #96]
    stp d10, d11, [sp, #112]
    stp d12, d13, [sp, #128]
    stp d14, d15, [sp, #144]
    adrp x9, launch_trapped
    str wzr, [x9, :lo12:launch_trapped]
    mov x10, sp
    adrp x9, launch_saved_stack
    str x10, [x9, :lo12:launch_saved_stack]  // the runner's own copy
    str x10, [x0]                       // runner_stack slot
    adr x11, trap_landing
    str x11, [x0, #8]                   // trap_landing slot
    adrp x9, module_stack_top
    add x9, x9, :lo12:module_stack_top
    mov sp, x9
    blr x1
resume:
    adrp x9, launch_saved_stack
    ldr x10, [x9, :lo12:launch_saved_stack]
    mov sp, x10                         // back on the runner's stack
    ldp d14, d15, [sp, #144]
    ldp d12, d13, [sp, #128]
    ldp d10, d11, [sp, #112]
    ldp d8, d9, [sp, #96]
    ldp x27, x28, [sp, #80]
    ldp x25, x26, [sp, #64]
    ldp x23, x24, [sp, #48]
    ldp x21, x22, [sp, #32]
    ldp x19, x20, [sp, #16]
    ldp x29, x30, [sp], #160
    ret

trap_landing:
    mov w11, #1
    adrp x9, launch_trapped
    str w11, [x9, :lo12:launch_trapped]
    mov x0, #-1
    b resume
    .size launch_guarded, .-launch_guarded

    .bss
    .balign 16
module_stack:
    .space 1048576
module_stack_top:
    .balign 8
launch_saved_stack:
    .quad 0
    .globl launch_trapped
    .hidden launch_trapped
launch_trapped:
    .long 0
    .long 0
    .section .note.GNU-stack,"",%progbits

// Confinement of the process once its input is read: a seccomp filter, installed with
// no-new-privileges, that lets through only what the rest of the run needs and kills the
// whole process on any other system call. Whatever a module bug might do, it can then only
// produce output or end the run.
//
// Allowed, and nothing else:
//   read   on descriptor 0      (the input is gathered before the filter goes in; a later
//                                read can only meet the end of it)
//   write  on descriptor 1      (copying the response)
//   poll, ppoll                 (waiting for a non-blocking descriptor; they only wait)
//   restart_syscall             (how the kernel resumes an interrupted poll, below)
//   exit, exit_group            (ending the process)
// A call that a stop (SIGSTOP, a job-control shell, a cgroup freezer) or a tracer's signal
// interrupts is resumed by the kernel on its own. read, write and ppoll are resumed as the
// same call with the same arguments, which the filter sees and allows again. poll is not: its
// remaining wait is kept in the thread's restart block and resumed through restart_syscall,
// which the filter sees as a call of its own; without it a stopped and continued sampler
// waiting on a slow reader would be killed halfway through its response. restart_syscall
// takes no arguments and only resumes the restart block this thread left: the runner makes
// no call but read, write, poll, rt_sigaction and prctl, so the only block it can leave, before
// the filter or after, is poll's, which resumes a wait the filter allows anyway; with none it
// fails with EINTR. It is allowed on AArch64 too, where the runner waits in ppoll and the
// kernel never needs it, so that the two architectures keep one policy.
// The descriptor argument is compared in full, all 64 bits, so an upper half that the kernel
// would ignore cannot smuggle another descriptor through. Only the native architecture is
// accepted: a call through another system call ABI (x32 numbers, or the 32-bit int 0x80
// entry, which reports a different architecture) does not match and kills the process.
//
// Hand-written classic BPF rather than libseccomp: the whole policy is the table below, read
// in one screen, installed with two prctl calls; nothing is allocated (the runner never
// allocates) and the released executable needs no C library. libseccomp would build the same
// program at run time on the heap, issue calls of its own while doing so, and bring the C
// library's start-up with it. The end-to-end tests check the policy from outside, with a probe module that
// makes forbidden calls.
#include <linux/filter.h>
#include <linux/prctl.h>
#include <linux/seccomp.h>
#include <stddef.h>

#include "runner/platform/linux_syscall.h"
#include "runner/runner.h"

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "argument halves below assume little-endian");
constexpr uint32_t NR = offsetof(seccomp_data, nr);
constexpr uint32_t ARCH = offsetof(seccomp_data, arch);
constexpr uint32_t FD_LOW = offsetof(seccomp_data, args[0]);
constexpr uint32_t FD_HIGH = offsetof(seccomp_data, args[0]) + 4;

constexpr uint16_t LOAD = BPF_LD | BPF_W | BPF_ABS;
constexpr uint16_t IF_EQUAL = BPF_JMP | BPF_JEQ | BPF_K;
constexpr uint16_t RETURN = BPF_RET | BPF_K;

// Every jump is forward and local to its group, so each group reads on its own. The
// accumulator holds the call number at the start of every group.
#define ALLOW_CALL(nr)                                 \
    BPF_JUMP(IF_EQUAL, (nr), 0, 1), /* other call: next group */ \
    BPF_STMT(RETURN, SECCOMP_RET_ALLOW)
#define ALLOW_CALL_ON_FD(nr, fd)                                       \
    BPF_JUMP(IF_EQUAL, (nr), 0, 6),    /* other call: next group */  \
    BPF_STMT(LOAD, FD_HIGH),                                          \
    BPF_JUMP(IF_EQUAL, 0, 0, 2),       /* upper half set: kill */     \
    BPF_STMT(LOAD, FD_LOW),                                           \
    BPF_JUMP(IF_EQUAL, (fd), 1, 0),    /* the descriptor: allow */    \
    BPF_STMT(RETURN, SECCOMP_RET_KILL_PROCESS),                       \
    BPF_STMT(RETURN, SECCOMP_RET_ALLOW)

const sock_filter POLICY[] = {
    // A load whose value nothing reads: it only makes installing the filter cheaper. When a
    // filter goes in, the kernel walks it once for every call number of the native and the
    // compatibility ABI, looking for calls it can allow without running the filter again; the
    // walk stops at the first load of an argument. Through the whole policy below those walks
    // cost about 20 µs of every request; stopped here, next to nothing. The calls the policy
    // allows then run the filter each time, and after the input is read they are few.
    BPF_STMT(LOAD, FD_HIGH),
    BPF_STMT(LOAD, ARCH),
    BPF_JUMP(IF_EQUAL, LINUX_AUDIT_ARCH, 1, 0),
    BPF_STMT(RETURN, SECCOMP_RET_KILL_PROCESS),
    BPF_STMT(LOAD, NR),
    ALLOW_CALL_ON_FD(__NR_read, 0),
    ALLOW_CALL_ON_FD(__NR_write, 1),
#ifdef __NR_poll
    ALLOW_CALL(__NR_poll),
#endif
    ALLOW_CALL(__NR_ppoll),
    ALLOW_CALL(__NR_restart_syscall),
    ALLOW_CALL(__NR_exit),
    ALLOW_CALL(__NR_exit_group),
    BPF_STMT(RETURN, SECCOMP_RET_KILL_PROCESS),
};

#undef ALLOW_CALL
#undef ALLOW_CALL_ON_FD

}  // namespace

bool confine_process() {
    // Filled at run time, not a constant: a constant record holding the table's address would
    // need a relocation, and the released executable has no one to apply it.
    sock_fprog program;
    program.len = static_cast<unsigned short>(sizeof POLICY / sizeof POLICY[0]);
    program.filter = const_cast<sock_filter*>(POLICY);
    // No-new-privileges first: it lets an unprivileged process install the filter, and no
    // exec could gain privileges afterwards (none is allowed anyway).
    if (linux_syscall(__NR_prctl, PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return linux_syscall(__NR_prctl, PR_SET_SECCOMP, SECCOMP_MODE_FILTER, syscall_arg(&program)) == 0;
}

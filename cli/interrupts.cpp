#include "cli/interrupts.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

struct State {
    std::atomic<bool> taken{false};  // the interrupt thread has the signal
    std::recursive_mutex mutex;
    std::vector<std::string> temporaries;
    std::string staging;
    InterruptAction action = nullptr;
    void* context = nullptr;
};

// Never destroyed: the interrupt thread may use it while the process exits.
State& state() {
    static State* const s = new State;
    return *s;
}

// Empties a folder of plain files and removes it.
void remove_folder(const std::string& path) {
    if (DIR* dir = opendir(path.c_str())) {
        const int fd = dirfd(dir);
        while (const dirent* e = readdir(dir))
            if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") unlinkat(fd, e->d_name, 0);
        closedir(dir);
    }
    rmdir(path.c_str());
}

[[noreturn]] void end_as_signalled(int sig) {
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    _exit(128 + sig);  // not reached: the signal, now unblocked here, ends the process
}

void wait_for_interrupt(sigset_t signals) {
    int sig = 0;
    while (sigwait(&signals, &sig) != 0) {
    }
    State& s = state();
    s.taken.store(true);
    s.mutex.lock();  // held until the process ends
    if (s.action != nullptr) {
        try {
            s.action(s.context, sig);
        } catch (...) {
            // The cleanup below is what matters now.
        }
    }
    for (const std::string& t : s.temporaries) unlink(t.c_str());
    if (!s.staging.empty()) remove_folder(s.staging);
    end_as_signalled(sig);
}

}  // namespace

void handle_interrupts() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int sig : SIGNALS) {
        // Taken even when the parent left it ignored, so that an interrupt always cleans up.
        signal(sig, SIG_DFL);
        sigaddset(&signals, sig);
    }
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    state();
    std::thread(wait_for_interrupt, signals).detach();
}

void let_interrupt_end_the_process() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    bool arrived = state().taken.load();
    for (int sig : SIGNALS) arrived |= sigismember(&pending, sig) == 1;
    if (arrived)
        for (;;) pause();  // every signal is blocked here: the interrupt thread ends the process
}

std::unique_lock<std::recursive_mutex> lock_outputs() { return std::unique_lock<std::recursive_mutex>(state().mutex); }

void record_temporary(const std::string& path) { state().temporaries.push_back(path); }

void forget_temporary(const std::string& path) {
    auto& t = state().temporaries;
    const auto it = std::find(t.begin(), t.end(), path);
    if (it != t.end()) t.erase(it);
}

void set_staging_folder(const std::string& path) { state().staging = path; }

void set_interrupt_action(InterruptAction action, void* context) {
    const auto lock = lock_outputs();
    state().action = action;
    state().context = context;
}

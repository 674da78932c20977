/*
 * Runs one request through a child process and turns the way it ended into an outcome. The request
 * is written whole into an in-memory file that becomes the child's standard input, and the
 * response comes back through a pipe, so a single thread can serve both directions without
 * deadlock. One deadline covers reading the response and waiting for the exit. The exit status is
 * judged before the response bytes, which are parsed only after status 0. A caller may take the
 * raw outcome or have a failed one thrown, and the path to run comes from a separate search.
 */
#include "cli/sampler_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cli/text.h"

extern char** environ;

namespace {

// Layout: 4 bytes of magic, five little-endian 32-bit fields at offsets 4 to 20, then an 8-byte
// double at 24.
constexpr size_t RESPONSE_HEADER_BYTES = 32;
// The header plus a 2048 x 2048 RGBA picture: 32 + 16777216 = 16777248 bytes.
constexpr size_t MAX_RESPONSE_BYTES = 32 + size_t{4} * 2048 * 2048;

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A short write only advances p, so the loop goes on with the rest; an interrupted write is
// retried.
bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Monotonic, so setting the system clock neither shortens nor stretches a deadline.
double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The request in an anonymous in-memory file that becomes the child's standard input, so no
// writer has to pump a pipe while the response is read. -1 with errno on failure.
int request_file(const std::vector<uint8_t>& image, double time, uint32_t loop_limit) {
    const int fd = memfd_create("apng-sample-request", MFD_CLOEXEC);
    if (fd < 0) return -1;
    // The request is this 16-byte header, the image, then the 8 bytes of the time: a 100-byte
    // image makes 124 bytes.
    uint8_t header[16] = {'K', 'A', 'T', '1'};
    put_le32(header + 4, static_cast<uint32_t>(image.size()));
    put_le32(header + 8, loop_limit);
    put_le32(header + 12, 1);
    uint8_t time_bytes[8];
    std::memcpy(time_bytes, &time, 8);
    // The child shares this descriptor's file offset, so without the rewind it would start at the
    // end and read nothing.
    if (!write_all(fd, header, 16) || !write_all(fd, image.data(), image.size()) ||
        !write_all(fd, time_bytes, 8) || lseek(fd, 0, SEEK_SET) != 0) {
        // close may overwrite errno, which run() reports as the reason.
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// Reads the response from the pipe until end of file or the deadline. False on timeout.
bool read_response(int fd, double deadline, std::vector<uint8_t>& out, bool& overlong) {
    // True means only that reading ended in time: a read error also ends the loop, and run() then
    // judges what arrived by its size.
    size_t got = 0;
    out.resize(RESPONSE_HEADER_BYTES);
    for (;;) {
        const double left = deadline - now_seconds();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        // Rounded up, so 0.4 ms left waits 1 ms; rounding down would give 0 and spin until the
        // deadline.
        const int ready = poll(&p, 1, static_cast<int>(std::ceil(left * 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;  // the loop re-tests the deadline
        if (got == out.size()) {
            // Size the buffer from the header once it is in; one byte more catches an overlong
            // response without reading it all.
            size_t want = out.size() + 1;
            if (got >= 16) {
                // For a 2 x 3 picture this is 32 + 24 = 56, so the buffer becomes 57 bytes and a
                // correct response leaves one unused. The cap below keeps a false size in the
                // header from causing a huge allocation.
                const size_t expected = RESPONSE_HEADER_BYTES + size_t{4} * le32(out.data() + 4) * le32(out.data() + 8);
                want = std::min(expected, MAX_RESPONSE_BYTES) + 1;
            }
            // Keeps the read length above zero when more has arrived than the header announced; a
            // read of length 0 returns 0 and would pass for end of file. With width 0, want is 33,
            // so once 33 bytes are in it becomes 34.
            if (want <= got) want = got + 1;
            out.resize(want);
        }
        const ssize_t n = read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        if (got > MAX_RESPONSE_BYTES) {
            overlong = true;
            break;
        }
    }
    out.resize(got);
    return true;
}

// Waits for the child until the deadline; false when it is still running then.
bool wait_child(pid_t pid, double deadline, int& wstatus) {
    // Polls every 0.2 ms, since waitpid has no time limit of its own. The child is checked before
    // the clock, so one that has already exited is still collected when the deadline has just
    // passed.
    for (;;) {
        const pid_t r = waitpid(pid, &wstatus, WNOHANG);
        if (r == pid) return true;
        // No later call would succeed after such an error, so the wait ends here instead of
        // running to the deadline.
        if (r < 0 && errno != EINTR) return true;
        if (now_seconds() >= deadline) return false;
        timespec pause{0, 200000};
        nanosleep(&pause, nullptr);
    }
}

const char* signal_note(int sig) {
    if (sig == SIGSYS) return " (a system call outside its confinement)";
    if (sig == SIGKILL) return " (perhaps out of memory)";
    return "";
}

// When access fails, its errno stays set for the message locate_sampler builds.
bool executable_file(const std::string& path) {
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

}  // namespace

SampleOutcome Sampler::run(const std::vector<uint8_t>& image, double time, uint32_t loop_limit) const {
    SampleOutcome outcome;
    const int in = request_file(image, time, loop_limit);
    if (in < 0) {
        outcome.kind = SampleOutcome::CannotStart;
        outcome.detail = errno;
        return outcome;
    }
    int out[2];
    // Close-on-exec keeps a child started by another thread from inheriting the write end, which
    // would hold back end of file here.
    if (pipe2(out, O_CLOEXEC) != 0) {
        outcome.kind = SampleOutcome::CannotStart;
        outcome.detail = errno;
        close(in);
        return outcome;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates made by dup2 do not carry close-on-exec, so descriptors 0 and 1 survive into
    // the sampler while the originals close.
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    // The child starts with no signal blocked and with SIGPIPE at its default, whatever this
    // process has set; an ignored SIGPIPE would otherwise be inherited.
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>(path_.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path_.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(in);
    // The parent's copy of the write end must go before reading starts, or end of file would never
    // come and the run would last until the deadline.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        outcome.kind = SampleOutcome::CannotStart;
        // posix_spawn returns its error number, so errno is not consulted.
        outcome.detail = spawned;
        return outcome;
    }

    // Shared by both phases: with a 10 s limit and a response complete after 9 s, the child has 1
    // s left to exit.
    const double deadline = now_seconds() + timeout_seconds_;
    bool overlong = false;
    std::vector<uint8_t> bytes;
    const bool in_time = read_response(out[0], deadline, bytes, overlong);
    close(out[0]);
    int wstatus = 0;
    if (!in_time || !wait_child(pid, deadline, wstatus)) {
        kill(pid, SIGKILL);
        // Blocks until the killed child is reaped, so no zombie is left behind.
        waitpid(pid, &wstatus, 0);
        outcome.kind = SampleOutcome::TimedOut;
        return outcome;
    }
    // Tested first because WEXITSTATUS has meaning only for a child that exited normally.
    if (WIFSIGNALED(wstatus)) {
        outcome.kind = SampleOutcome::Killed;
        outcome.detail = WTERMSIG(wstatus);
        return outcome;
    }
    const int status = WEXITSTATUS(wstatus);
    outcome.detail = status;
    // Status 0 matches no branch and leaves the kind at its initial Ok.
    if (status == 64) outcome.kind = SampleOutcome::Rejected;
    else if (status == 2) outcome.kind = SampleOutcome::Aborted;
    else if (status == 65) outcome.kind = SampleOutcome::Damaged;
    else if (status != 0) outcome.kind = SampleOutcome::Aborted;
    if (status != 0) return outcome;

    SamplerResponse& r = outcome.response;
    // The length test has to come before the fields are read, as a short response may hold fewer
    // than 32 bytes.
    if (overlong || bytes.size() < RESPONSE_HEADER_BYTES || std::memcmp(bytes.data(), "KAG1", 4) != 0) {
        outcome.kind = SampleOutcome::BadResponse;
        return outcome;
    }
    r.width = le32(bytes.data() + 4);
    r.height = le32(bytes.data() + 8);
    r.frame_count = le32(bytes.data() + 12);
    r.selected_frame = le32(bytes.data() + 16);
    r.animating = le32(bytes.data() + 20);
    std::memcpy(&r.next_change_time, bytes.data() + 24, 8);
    // The size must match exactly, so pixel_bytes() equals 4 * width * height. The frame test also
    // turns away a frame_count of 0.
    if (bytes.size() != RESPONSE_HEADER_BYTES + size_t{4} * r.width * r.height || r.width == 0 ||
        r.height == 0 || r.selected_frame >= r.frame_count) {
        outcome.kind = SampleOutcome::BadResponse;
        return outcome;
    }
    r.bytes = std::move(bytes);
    return outcome;
}

// Reads detail according to the kind: an exit status, a signal number or an errno value. Damaged
// and CannotStart leave out the file name because the trouble lies with the sampler, not the
// input.
Failure Sampler::failure(const SampleOutcome& o, const std::string& file) const {
    const std::string prefix = file + ": ";
    switch (o.kind) {
        case SampleOutcome::Ok:
            break;
        case SampleOutcome::Rejected:
            return Failure(ex::DATAERR, "rejected",
                           prefix + "rejected: the file is not an animated PNG this sampler accepts");
        case SampleOutcome::Aborted:
            return Failure(ex::SOFTWARE, "aborted",
                           prefix + "the sampler aborted the run (exit status " +
                               std::to_string(o.detail) + "): an internal check failed");
        case SampleOutcome::Damaged:
            return Failure(ex::SOFTWARE, "sampler damaged",
                           "the sampler " + path_ + " is damaged (its module image fails its checksum); reinstall it");
        case SampleOutcome::TimedOut:
            return Failure(ex::SOFTWARE, "timed out",
                           prefix + "the sampler timed out after " + format_number(timeout_seconds_) + " s");
        case SampleOutcome::Killed:
            return Failure(ex::SOFTWARE, "killed",
                           prefix + "the sampler was killed by signal " + std::to_string(o.detail) + " (" +
                               strsignal(o.detail) + ")" + signal_note(o.detail));
        case SampleOutcome::BadResponse:
            return Failure(ex::SOFTWARE, "bad response",
                           prefix + "the sampler " + path_ + " wrote a malformed response");
        case SampleOutcome::CannotStart:
            return Failure(ex::UNAVAILABLE, "cannot start",
                           "cannot run the sampler " + path_ + ": " + strerror(o.detail));
    }
    return Failure(ex::SOFTWARE, "internal", "no failure");
}

SamplerResponse Sampler::sample(const std::vector<uint8_t>& image, double time, uint32_t loop_limit,
                                const std::string& file) const {
    SampleOutcome o = run(image, time, loop_limit);
    if (o.kind != SampleOutcome::Ok) throw failure(o, file);
    return std::move(o.response);
}

// A path given by option or environment that cannot be executed throws at once; the search does
// not fall through to another sampler.
std::string locate_sampler(const std::string& option, std::string* how) {
    const auto found = [&](const std::string& path, const char* where) {
        if (how != nullptr) *how = where;
        return path;
    };
    if (!option.empty()) {
        if (executable_file(option)) return found(option, "--sampler");
        throw Failure(ex::UNAVAILABLE, "cannot start", "cannot run the sampler " + option + " (--sampler): " + strerror(errno));
    }
    if (const char* env = std::getenv("APNG_SAMPLER"); env != nullptr && *env != '\0') {
        if (executable_file(env)) return found(env, "APNG_SAMPLER");
        throw Failure(ex::UNAVAILABLE, "cannot start",
                      std::string("cannot run the sampler ") + env + " (APNG_SAMPLER): " + strerror(errno));
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        // readlink adds no terminator, so the length comes from n. The erase keeps the slash:
        // /opt/bin/tool becomes /opt/bin/.
        std::string dir(self, static_cast<size_t>(n));
        dir.erase(dir.rfind('/') + 1);
        if (executable_file(dir + "apng-sampler")) return found(dir + "apng-sampler", "beside this program");
    }
    if (const char* path = std::getenv("PATH"); path != nullptr) {
        std::string list = path;
        size_t start = 0;
        // Using <= lets a trailing colon yield a last empty entry, which stands for the current
        // folder as in a shell: "/bin:" tries /bin, then ".".
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            std::string dir = list.substr(start, end - start);
            if (dir.empty()) dir = ".";
            if (executable_file(dir + "/apng-sampler")) return found(dir + "/apng-sampler", "on PATH");
            start = end + 1;
        }
    }
    throw Failure(ex::UNAVAILABLE, "cannot start",
                  "cannot find the sampler apng-sampler: it is neither beside this program nor on PATH; "
                  "give its path with --sampler or in APNG_SAMPLER");
}

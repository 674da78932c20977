/*
 * Runs the sampler program once per request and turns what it does into a picture or a Failure.
 * Sampler::run sends the request through an in-memory file, reads the answer from a pipe, waits
 * for the exit and sorts the result into a SampleOutcome, without throwing for a failed run.
 * Sampler::sample is the layer above: it returns a good response, throws for a broken run, and
 * passes a rejected file to the engine when there is one and it is not strict. An engine answer is
 * repacked in the sampler's own byte layout, so callers handle one format.
 */
#include "cli/sampler_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "cli/child_process.h"
#include "cli/engine_process.h"
#include "cli/messages.h"
#include "cli/progress.h"
#include "cli/text.h"

namespace {

constexpr size_t RESPONSE_HEADER_BYTES = 32;
// The header plus RGBA for 2048 x 2048 pixels: 32 + 16777216 = 16777248 bytes.
constexpr size_t MAX_RESPONSE_BYTES = 32 + size_t{4} * 2048 * 2048;

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The request in an anonymous in-memory file. -1 with errno on failure.
int sampler_request(const std::vector<uint8_t>& image, double time, uint32_t loop_limit) {
    // The integers are written little-endian whatever the host, while the time is copied in the
    // host's own double format. A 100-byte image makes a request of 16 + 100 + 8 = 124 bytes.
    uint8_t header[16] = {'K', 'A', 'T', '1'};
    put_le32(header + 4, static_cast<uint32_t>(image.size()));
    put_le32(header + 8, loop_limit);
    put_le32(header + 12, 1);
    uint8_t time_bytes[8];
    std::memcpy(time_bytes, &time, 8);
    return request_file({{header, 16}, {image.data(), image.size()}, {time_bytes, 8}});
}

// Reads the response from the pipe until end of file or the deadline. False on timeout.
bool read_response(int fd, double deadline, std::vector<uint8_t>& out, bool& overlong) {
    size_t got = 0;
    out.resize(RESPONSE_HEADER_BYTES);
    for (;;) {
        const double left = deadline - now_seconds();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        // Rounded up, so that the last fraction of a millisecond waits 1 ms instead of spinning
        // with a timeout of 0.
        const int ready = poll(&p, 1, static_cast<int>(std::ceil(left * 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;  // the loop re-tests the deadline
        if (got == out.size()) {
            // Size the buffer from the header once it is in; one byte more catches an overlong
            // response without reading it all.
            size_t want = out.size() + 1;
            if (got >= 16) {
                // Width and height sit at offsets 4 and 8. For 100 x 50 this expects 32 + 20000 =
                // 20032 bytes and makes room for 20033, so a response of the right length leaves
                // one byte free and the next read can report end of file.
                const size_t expected = RESPONSE_HEADER_BYTES + size_t{4} * le32(out.data() + 4) * le32(out.data() + 8);
                want = std::min(expected, MAX_RESPONSE_BYTES) + 1;
            }
            // The buffer must grow here: a read of length 0 would return 0 and pass for end of
            // file.
            if (want <= got) want = got + 1;
            out.resize(want);
        }
        const ssize_t n = read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // A read error ends the loop as end of file does; if bytes are missing, the length check
        // in run turns the response down.
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        if (got > MAX_RESPONSE_BYTES) {
            overlong = true;
            break;
        }
    }
    // Drops the unused room, since run compares the size with the exact length the header implies.
    out.resize(got);
    return true;
}

}  // namespace

SampleOutcome Sampler::run(const std::vector<uint8_t>& image, double time, uint32_t loop_limit) const {
    SampleOutcome outcome;
    const int in = sampler_request(image, time, loop_limit);
    if (in < 0) {
        outcome.kind = SampleOutcome::CannotStart;
        outcome.detail = errno;
        return outcome;
    }
    pid_t pid = 0;
    int out = -1;
    const int spawned = spawn_child(path_, in, pid, out);
    // The parent's descriptor is closed whether or not the child started, so neither path leaks
    // it.
    close(in);
    if (spawned != 0) {
        outcome.kind = SampleOutcome::CannotStart;
        outcome.detail = spawned;
        return outcome;
    }

    // One deadline covers both the reading and the wait for the exit, so a slow answer leaves less
    // time for the exit.
    const double deadline = now_seconds() + timeout_seconds_;
    bool overlong = false;
    std::vector<uint8_t> bytes;
    // The pipe is drained before the wait: a child blocked on a full pipe would never get to exit.
    const bool in_time = read_response(out, deadline, bytes, overlong);
    close(out);
    int wstatus = 0;
    if (!in_time || !wait_child(pid, deadline, wstatus)) {
        // After SIGKILL the child must still be reaped, or it would stay behind as a zombie.
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
        outcome.kind = SampleOutcome::TimedOut;
        return outcome;
    }
    // Tested before the exit status, which has a meaning only for a child that exited by itself.
    if (WIFSIGNALED(wstatus)) {
        outcome.kind = SampleOutcome::Killed;
        outcome.detail = WTERMSIG(wstatus);
        return outcome;
    }
    const int status = WEXITSTATUS(wstatus);
    outcome.detail = status;
    if (status == 64) outcome.kind = SampleOutcome::Rejected;
    else if (status == 2) outcome.kind = SampleOutcome::Aborted;
    else if (status == 65) outcome.kind = SampleOutcome::Damaged;
    else if (status != 0) outcome.kind = SampleOutcome::Aborted;
    // Any non-zero status ends here with its output ignored; detail keeps the number for the error
    // text.
    if (status != 0) return outcome;

    SamplerResponse& r = outcome.response;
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
    // The length must match exactly: a 2 x 3 picture needs 32 + 24 = 56 bytes. The last test also
    // turns down a frame_count of 0, as no selected frame is below it.
    if (bytes.size() != RESPONSE_HEADER_BYTES + size_t{4} * r.width * r.height || r.width == 0 ||
        r.height == 0 || r.selected_frame >= r.frame_count) {
        outcome.kind = SampleOutcome::BadResponse;
        return outcome;
    }
    // Moved last, after the fields have been read from it. The header stays in front, so the
    // pixels start at offset 32.
    r.bytes = std::move(bytes);
    return outcome;
}

// What detail holds depends on the kind: an exit status for Aborted, a signal for Killed, an errno
// value for CannotStart. Ok and Rejected are not failures to this function and end in the
// "internal" one, so callers must deal with them first.
Failure Sampler::failure(const SampleOutcome& o, const std::string& file) const {
    const std::string prefix = file + ": ";
    switch (o.kind) {
        case SampleOutcome::Ok:
        case SampleOutcome::Rejected:
            break;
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
                                const std::string& file, int* killed_by) const {
    const double began = now_seconds();
    SampleOutcome o = run(image, time, loop_limit);
    // Noted before anything is thrown, so that -v reports failed runs too; the time covers the
    // sampler alone, not a later engine run.
    if (verbose()) {
        const std::string end = o.kind == SampleOutcome::Ok ? "answered"
                                : o.kind == SampleOutcome::Rejected ? "rejected (exit status 64)"
                                                                    : "failed: " + std::string(failure(o, file).what());
        note_run("ran the sampler " + path_ + " (time " + format_number(time) + " s, loop limit " +
                 std::to_string(loop_limit) + "): " + duration_for_people(now_seconds() - began) + ", " + end);
    }
    // Stored before the throw below, so the caller has the signal number even though no value is
    // returned.
    if (o.kind == SampleOutcome::Killed && killed_by != nullptr) *killed_by = o.detail;
    if (o.kind == SampleOutcome::Ok) return std::move(o.response);
    if (o.kind != SampleOutcome::Rejected) throw failure(o, file);
    if (!engine_.engine || engine_.engine->strict())
        throw explain_sample_rejection(engine_, image, time, loop_limit, file, killed_by);

    // A file in another pixel format (or one the sampler rejects for any reason): the engine's
    // sample mode of the same request answers the picture and the record, or the refusal.
    const Engine& engine = *engine_.engine;
    EngineOutcome e = engine.sample(image, time, loop_limit);
    if (e.kind == EngineOutcome::Killed && killed_by != nullptr) *killed_by = e.detail;
    // The sampler has already rejected the file, so an engine that gives no answer still ends as a
    // data error, with the engine's trouble as the detail.
    if (e.kind != EngineOutcome::Ok)
        throw Failure(ex::DATAERR, "rejected",
                      file + ": refused by the sampler (the reason is unknown: " + describe_failure(e, engine) + ")");
    if (!e.answer.accepted) throw refusal(e.answer, file);
    // The checker has held the picture to the answer's size and the selection to its frame.
    SamplerResponse r;
    r.width = e.answer.width;
    r.height = e.answer.height;
    r.frame_count = e.answer.frame_count;
    r.selected_frame = e.selection->selected_frame;
    r.animating = e.selection->animating;
    r.next_change_time = e.selection->next_change_time;
    // Rebuilds the layout that run reads: the mark and three integers fill bytes 0 to 15, the
    // selection's 16 bytes go to 16 to 31, and the pixels follow from 32.
    r.bytes.resize(RESPONSE_HEADER_BYTES + e.picture->rgba.size());
    std::memcpy(r.bytes.data(), "KAG1", 4);
    put_le32(r.bytes.data() + 4, r.width);
    put_le32(r.bytes.data() + 8, r.height);
    put_le32(r.bytes.data() + 12, r.frame_count);
    std::memcpy(r.bytes.data() + 16, e.selection->bytes, 16);
    std::memcpy(r.bytes.data() + RESPONSE_HEADER_BYTES, e.picture->rgba.data(), e.picture->rgba.size());
    return r;
}

std::string locate_sampler(const std::string& option, std::string* how) {
    return locate_program(option, "--sampler", "APNG_SAMPLER", "apng-sampler", "the sampler", how);
}

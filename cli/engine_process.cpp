/*
 * Runs the engine as a child process and turns its binary response into an EngineOutcome. run,
 * sample and run_announcing all go through run_request, which sends one request and reads the
 * records through PipeReader; ResponseChecker tests each record as it arrives and fills the
 * outcome's frames, selection and answer. The child's exit status is looked at only after the
 * stream has ended without a breach of the format. A single deadline covers both the reading and
 * the wait for the exit. The functions at the end turn an outcome into a Failure for the user, or
 * into the reason why another program refused a file.
 */
#include "cli/engine_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cli/child_process.h"
#include "cli/input_file.h"
#include "cli/messages.h"
#include "cli/progress.h"
#include "cli/text.h"

namespace {

// The magic and the record kinds are read and written low byte first, so 0x3145414B travels as 4B
// 41 45 31, the text beside it.
constexpr uint32_t REQUEST_MAGIC = 0x3145414B;  // "KAE1"
constexpr uint32_t FLAG_SAMPLER_RULES = 1;      // 8-bit RGBA without interlacing alone
constexpr uint32_t RECORD_FRAME = 0x314D5246;   // "FRM1"
constexpr uint32_t RECORD_PICTURE = 0x31584950; // "PIX1"
constexpr uint32_t RECORD_ANSWER = 0x31534E41;  // "ANS1"
constexpr uint32_t RECORD_REGION = 0x314E4752;  // "RGN1"
constexpr uint32_t RECORD_SELECTION = 0x314C4553;  // "SEL1"
constexpr size_t SELECTION_PAYLOAD = 16;
// Ten 4-byte words, the last of them zero, then two doubles: 40 + 16. frame() reads at these fixed
// offsets, so a change of layout must change both.
constexpr size_t FRAME_PAYLOAD = 56;
// Index, width, height and a zero word; the pixels follow, 4 bytes each.
constexpr size_t PICTURE_HEADER = 16;
constexpr size_t ANSWER_FIXED = 64;
// The engine's message area holds the name and the sentence together.
constexpr size_t MAX_ANSWER_TEXT = 512;
// Bounds a picture to 2048 * 2048 * 4 = 16777216 bytes, and so the memory a record can make
// run_request allocate.
constexpr uint32_t MAX_SIDE = 2048;
constexpr uint32_t MAX_FRAMES = 65536;
// In the answer's play count field: the file gives none, and num_plays stays unset.
constexpr uint32_t NO_ACTL = 0xFFFFFFFF;

// Each byte is widened before its shift: a uint8_t would be promoted to int, and a byte of 0x80 or
// more shifted by 24 does not fit a signed int.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
// Copies the eight bytes in the host's own order, so unlike le32 it relies on a little-endian
// host. memcpy also spares the caller any alignment of p.
double le_f64(const uint8_t* p) {
    double d;
    std::memcpy(&d, p, 8);
    return d;
}
void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct Late {};  // the deadline passed while waiting for the engine

// The pipe from the engine, read through a buffer; the waits count against the deadline.
class PipeReader {
public:
    // The deadline is held by reference: run_request moves it while the reader lives, and the next
    // wait must see the new value. The variable has to outlive the reader.
    PipeReader(int fd, const double& deadline) : fd_(fd), deadline_(deadline), buffer_(65536) {}

    // Fills `n` bytes of `into`; fewer only at the end of the stream. Throws Late.
    size_t read(uint8_t* into, size_t n) {
        size_t got = 0;
        while (got < n) {
            // Only an empty buffer is refilled or bypassed; otherwise bytes already taken from the
            // pipe would be overtaken by later ones.
            if (begin_ == end_) {
                // A large part goes straight to its place; a small one through the buffer.
                if (n - got >= buffer_.size()) {
                    const size_t r = read_some(into + got, n - got);
                    if (r == 0) return got;
                    got += r;
                    continue;
                }
                begin_ = 0;
                end_ = read_some(buffer_.data(), buffer_.size());
                if (end_ == 0) return got;
            }
            // The buffer may hold less than is wanted or the start of the next record, so the
            // smaller amount is taken and the rest stays for the next call.
            const size_t take = std::min(n - got, end_ - begin_);
            std::memcpy(into + got, buffer_.data() + begin_, take);
            begin_ += take;
            got += take;
        }
        return got;
    }

private:
    // Waits until the pipe has something, then reads once, so it may return fewer than n bytes. 0
    // means the end of the stream, and a read error is reported the same way; run_request then
    // learns from the exit status how the engine ended.
    size_t read_some(uint8_t* into, size_t n) {
        for (;;) {
            const double left = deadline_ - now_seconds();
            if (left <= 0) throw Late{};
            pollfd p{fd_, POLLIN, 0};
            // Rounded up, so that 0.0004 s left waits 1 ms and not 0, which would spin until the
            // deadline. The cap of a day keeps the product at 86400000, within an int, for a very
            // long time limit.
            const int ready = poll(&p, 1, static_cast<int>(std::ceil(std::min(left, 86400.0) * 1000)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) continue;  // the loop re-tests the deadline
            const ssize_t r = ::read(fd_, into, n);
            if (r < 0 && errno == EINTR) continue;
            return r <= 0 ? 0 : static_cast<size_t>(r);
        }
    }

    int fd_;
    const double& deadline_;
    std::vector<uint8_t> buffer_;
    size_t begin_ = 0, end_ = 0;
};

// The running engine: killed and reaped when the run ends without having waited for it.
struct Child {
    pid_t pid = -1;
    int out = -1;
    // Also set when no child was started: pid is then no process to signal, and kill with -1 would
    // reach every process the user may signal.
    bool reaped = false;
    int wstatus = 0;
    ~Child() {
        if (out >= 0) close(out);
        // Reached unreaped on a timeout, a bad record or an exception from the picture handler.
        // SIGKILL cannot be ignored, so the waitpid after it does not wait on a stuck engine, and
        // no zombie is left.
        if (!reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
        }
    }
};

struct BadRecords {
    std::string what;
};

// The sums are made in 64 bits: with x = 0xFFFFFFFF and width = 2 a 32-bit sum would wrap to 1 and
// pass.
bool region_inside(const EngineFrame& f, uint32_t width, uint32_t height) {
    return uint64_t{f.x} + f.width <= width && uint64_t{f.y} + f.height <= height;
}

// The records of one response, checked as they come: frame records by increasing index from
// 0, each with its picture right after it in frames mode (its region in regions mode); in
// sample mode one picture right after a frame record and, for an accepted file, the selection
// of that frame just before the answer; the answer last and once.
class ResponseChecker {
public:
    ResponseChecker(EngineMode mode, EngineOutcome& outcome) : mode_(mode), outcome_(outcome) {}

    // Checks a frame record fully before appending it, so outcome_.frames holds only frames in
    // order, with no gaps, duplicates or overlaps in time. The caller has already made sure that p
    // holds FRAME_PAYLOAD bytes.
    void frame(const uint8_t* p) {
        if (picture_due_) throw BadRecords{"a frame record follows a frame record without its picture"};
        EngineFrame f;
        f.index = le32(p);
        f.x = le32(p + 4);
        f.y = le32(p + 8);
        f.width = le32(p + 12);
        f.height = le32(p + 16);
        f.dispose_op = le32(p + 20);
        f.blend_op = le32(p + 24);
        f.delay_num = le32(p + 28);
        f.delay_den = le32(p + 32);
        f.start = le_f64(p + 40);
        f.end = le_f64(p + 48);
        std::vector<EngineFrame>& frames = outcome_.frames;
        // The index must equal the number of frames so far, which refuses a skipped and a repeated
        // frame alike; after frames 0 and 1 only 2 will do.
        if (f.index != frames.size() || f.index >= MAX_FRAMES)
            throw BadRecords{"frame record " + std::to_string(f.index) + " where frame " + std::to_string(frames.size()) + " was due"};
        // The canvas size is not known yet, so the region is held against the largest side here
        // and against the real canvas in picture() and answer().
        if (le32(p + 36) != 0 || f.width == 0 || f.height == 0 || !region_inside(f, MAX_SIDE, MAX_SIDE) ||
            f.dispose_op > 2 || f.blend_op > 1 || f.delay_num > 0xFFFF || f.delay_den > 0xFFFF)
            throw BadRecords{"frame record " + std::to_string(f.index) + " has fields out of range"};
        const double start = frames.empty() ? 0.0 : frames.back().end;
        // The start must equal the previous end exactly, without tolerance: both are the engine's
        // own doubles. A NaN start fails the comparison too, and each frame must last longer than
        // zero.
        if (!std::isfinite(f.end) || f.start != start || !(f.end > f.start))
            throw BadRecords{"frame record " + std::to_string(f.index) + " does not continue the timeline"};
        if (selected_) throw BadRecords{"a frame record follows the selection record"};
        frames.push_back(f);
        // Frames and regions modes owe a picture for every frame. In sample mode none is owed,
        // since only one frame gets one; after_frame_ alone then tells whether a picture may come.
        picture_due_ = mode_ == EngineMode::Frames || mode_ == EngineMode::Regions;
        after_frame_ = true;
    }

    // A region record's header (regions mode); returns the number of pixel bytes that follow.
    size_t region(const uint8_t* p, size_t payload) {
        if (mode_ != EngineMode::Regions) throw BadRecords{"a region record outside regions mode"};
        const uint32_t index = le32(p), width = le32(p + 4), height = le32(p + 8);
        // picture_due_ is tested first: it is true only after a frame was appended, so back() is
        // never called on an empty list.
        if (!picture_due_ || index != outcome_.frames.back().index)
            throw BadRecords{"region record " + std::to_string(index) + " does not follow its frame record"};
        const EngineFrame& f = outcome_.frames.back();
        // The payload must match the frame's size to the byte: a region of 10 x 5 needs 16 + 200 =
        // 216. Since the frame's sides are already bounded, the returned count is a sound size for
        // the caller's buffer.
        if (width != f.width || height != f.height || le32(p + 12) != 0 ||
            payload != PICTURE_HEADER + size_t{4} * width * height)
            throw BadRecords{"region record " + std::to_string(index) + " has a wrong size"};
        picture_due_ = false;
        after_frame_ = false;
        return payload - PICTURE_HEADER;
    }

    // The picture's header; returns the number of pixel bytes that follow.
    size_t picture(const uint8_t* p, size_t payload) {
        if (mode_ != EngineMode::Frames && mode_ != EngineMode::Sample)
            throw BadRecords{"a picture record in check or regions mode"};
        const uint32_t index = le32(p), width = le32(p + 4), height = le32(p + 8);
        // In sample mode the picture may follow any one frame record, but directly, and once;
        // further frame records may come after it.
        const bool due = mode_ == EngineMode::Frames ? picture_due_ : after_frame_ && pictures_ == 0;
        if (!due || index != outcome_.frames.back().index)
            throw BadRecords{"picture record " + std::to_string(index) + " does not follow its frame record"};
        if (width == 0 || height == 0 || width > MAX_SIDE || height > MAX_SIDE || le32(p + 12) != 0 ||
            payload != PICTURE_HEADER + size_t{4} * width * height)
            throw BadRecords{"picture record " + std::to_string(index) + " has a wrong size"};
        // The first picture sets the canvas size for the whole run, and answer() must later name
        // the same one.
        if (pictures_ > 0 && (width != width_ || height != height_))
            throw BadRecords{"picture record " + std::to_string(index) + " changes the canvas size"};
        if (!region_inside(outcome_.frames.back(), width, height))
            throw BadRecords{"frame " + std::to_string(index) + " reaches outside its picture"};
        width_ = width;
        height_ = height;
        // Kept for selection(), which must name this frame even though more frame records may have
        // come since.
        picture_index_ = index;
        ++pictures_;
        picture_due_ = false;
        after_frame_ = false;
        return payload - PICTURE_HEADER;
    }

    // The selection record (sample mode): the frame of the one picture, after every frame record.
    void selection(const uint8_t* p) {
        if (mode_ != EngineMode::Sample) throw BadRecords{"a selection record outside sample mode"};
        if (selected_) throw BadRecords{"a second selection record"};
        EngineSelection s;
        // The raw record is kept beside the decoded fields.
        std::memcpy(s.bytes, p, SELECTION_PAYLOAD);
        s.selected_frame = le32(p);
        s.animating = le32(p + 4);
        s.next_change_time = le_f64(p + 8);
        // Exactly one picture must have come before, so a selection without a picture is refused
        // as well.
        if (pictures_ != 1 || s.selected_frame != picture_index_)
            throw BadRecords{"the selection record names frame " + std::to_string(s.selected_frame) +
                             ", not the frame of the picture"};
        // Without animation the next change time must be 0; with it, any finite value will do. NaN
        // is refused in both cases.
        if (s.animating > 1 || (s.animating == 0 && s.next_change_time != 0) ||
            (s.animating == 1 && !std::isfinite(s.next_change_time)))
            throw BadRecords{"the selection record has fields out of range"};
        outcome_.selection = s;
        // From here only the answer is accepted: frame() tests this flag, a second picture fails
        // on pictures_, and a second selection is refused above.
        selected_ = true;
        after_frame_ = false;
    }

    // Fields are stored in the outcome before they are checked, so after a throw they may hold
    // rejected values; the outcome's kind must be looked at before its answer. p holds `payload`
    // bytes, at least ANSWER_FIXED.
    void answer(const uint8_t* p, size_t payload) {
        EngineAnswer& a = outcome_.answer;
        const uint32_t verdict = le32(p);
        a.accepted = verdict == 0;
        a.reason_code = le32(p + 4);
        a.width = le32(p + 8);
        a.height = le32(p + 12);
        a.frame_count = le32(p + 16);
        const uint32_t plays = le32(p + 20);
        if (plays != NO_ACTL) a.num_plays = plays;
        a.ihdr_format = le32(p + 24);
        a.chunk_index = le32(p + 28);
        a.chunk_offset = le32(p + 32);
        a.chunk_type = le32(p + 36);
        a.frame = le32(p + 40);
        const uint32_t name_length = le32(p + 44), sentence_length = le32(p + 56);
        a.total_duration = le_f64(p + 48);
        // The two lengths must fill the payload exactly, and this is tested before either is used
        // to read text. A name of 8 and a sentence of 30 need 64 + 38 = 102 bytes; the 64-bit sum
        // keeps huge lengths from wrapping to a fitting total.
        if (verdict > 1 || le32(p + 60) != 0 || uint64_t{name_length} + sentence_length + ANSWER_FIXED != payload)
            throw BadRecords{"the answer record is malformed"};
        a.name.assign(reinterpret_cast<const char*>(p + ANSWER_FIXED), name_length);
        a.sentence.assign(reinterpret_cast<const char*>(p + ANSWER_FIXED + name_length), sentence_length);
        // Both are printed for people as they are: plain text only.
        bool plain = !a.name.empty() && !a.sentence.empty();
        for (char ch : a.name) plain = plain && ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_');
        for (char ch : a.sentence) plain = plain && ch >= 0x20 && ch <= 0x7E;
        if (!plain) throw BadRecords{"the answer's reason is not plain text"};
        if (picture_due_) throw BadRecords{"the answer follows a frame record without its picture"};
        if (a.accepted != (a.reason_code == 0)) throw BadRecords{"the answer's verdict and reason disagree"};
        // In sample mode a selection must be there exactly when the file is accepted. A refused
        // file may still have had its picture sent, as the fault can lie in a later part of the
        // file.
        if (mode_ == EngineMode::Sample && a.accepted != selected_)
            throw BadRecords{a.accepted ? "the answer accepts the file without a selection record"
                                        : "the answer refuses the file after a selection record"};
        // For a refused file the counts and sizes are not compared, since the records may stop at
        // any frame.
        if (a.accepted) {
            const std::vector<EngineFrame>& frames = outcome_.frames;
            if (frames.empty() || a.frame_count != frames.size())
                throw BadRecords{"the answer counts " + std::to_string(a.frame_count) + " frames, the records " +
                                 std::to_string(frames.size())};
            // In regions mode pictures_ stays 0, as region records do not count, so there is no
            // earlier canvas size to compare with.
            if (a.width == 0 || a.height == 0 || a.width > MAX_SIDE || a.height > MAX_SIDE ||
                (pictures_ > 0 && (a.width != width_ || a.height != height_)))
                throw BadRecords{"the answer's canvas size is wrong"};
            // Every frame is tested again, now that the canvas is known; in check and regions
            // modes this is the first test against it.
            for (const EngineFrame& f : frames)
                if (!region_inside(f, a.width, a.height))
                    throw BadRecords{"frame " + std::to_string(f.index) + " reaches outside the canvas"};
            if (a.total_duration != frames.back().end) throw BadRecords{"the answer's duration is not the last frame's end"};
        }
        answered_ = true;
    }

    bool answered() const { return answered_; }

private:
    EngineMode mode_;
    EngineOutcome& outcome_;
    // Set between a frame record and its picture or region in frames and regions modes; while it
    // is set, neither another frame nor the answer is accepted.
    bool picture_due_ = false;
    bool after_frame_ = false;  // the last record was a frame record
    bool selected_ = false;
    bool answered_ = false;
    uint32_t width_ = 0, height_ = 0;
    uint32_t picture_index_ = 0;
    size_t pictures_ = 0;
};

// The engine's part of a failure, without the file's name; `with_file` when the message names it.
struct Description {
    int status;
    std::string kind, text;
    bool with_file;
};

// `detail` changes meaning with the kind: an exit status for Aborted, a signal number for Killed,
// an errno value for CannotStart. Problems of the engine itself, a damaged or unstartable one,
// leave the input file unnamed, since any file would meet them.
Description describe(const EngineOutcome& o, const std::string& path, double timeout_seconds) {
    switch (o.kind) {
        case EngineOutcome::Ok:
            break;
        case EngineOutcome::RequestRefused:
            return {ex::SOFTWARE, "bad request",
                    "the engine " + path + " refused the request as malformed (exit status 64); it is not the engine of this apng-sample", true};
        case EngineOutcome::Aborted:
            return {ex::SOFTWARE, "aborted",
                    "the engine aborted the run (exit status " + std::to_string(o.detail) + "): an internal check failed", true};
        case EngineOutcome::Damaged:
            return {ex::SOFTWARE, "engine damaged",
                    "the engine " + path + " is damaged (its module image fails its checksum); reinstall it", false};
        case EngineOutcome::TimedOut:
            return {ex::SOFTWARE, "timed out", "the engine timed out after " + format_number(timeout_seconds) + " s", true};
        case EngineOutcome::Killed:
            return {ex::SOFTWARE, "killed",
                    "the engine was killed by signal " + std::to_string(o.detail) + " (" + strsignal(o.detail) + ")" +
                        signal_note(o.detail), true};
        case EngineOutcome::BadResponse:
            return {ex::SOFTWARE, "bad response", "the engine " + path + " wrote a malformed response: " + o.problem, true};
        case EngineOutcome::CannotStart:
            return {ex::UNAVAILABLE, "cannot start", "cannot run the engine " + path + ": " + strerror(o.detail), false};
    }
    // Reached for Ok, which has no failure to describe; callers test the kind first.
    return {ex::SOFTWARE, "internal", "no failure", false};
}

}  // namespace

namespace {
// -v: the run, its mode, its time and how it ended.
EngineOutcome noted(EngineOutcome outcome, const Engine& engine, const char* mode, double began) {
    // The outcome passes through unchanged. Callers take `began` before the run, and the run
    // happens while the arguments are evaluated, so the difference here is the whole run's time.
    if (!verbose()) return outcome;
    std::string end = outcome.kind != EngineOutcome::Ok ? "failed: " + describe_failure(outcome, engine)
                      : outcome.answer.accepted     ? std::string("accepted")
                                                    : "refused (" + outcome.answer.name + ")";
    note_run("ran the engine " + engine.path() + " (" + mode + "): " + duration_for_people(now_seconds() - began) + ", " +
             end);
    return outcome;
}

const char* mode_name(EngineMode mode) {
    switch (mode) {
        case EngineMode::Check: return "check";
        case EngineMode::Frames: return "frames";
        case EngineMode::Regions: return "regions";
        case EngineMode::Sample: return "sample";
    }
    return "?";
}
}  // namespace

// With frames or regions mode the handler gets each picture as it arrives, before the verdict is
// known: a file refused at its fifth frame may already have had four handed over.
EngineOutcome Engine::run(const std::vector<uint8_t>& image, EngineMode mode, const PictureHandler& picture,
                          bool sampler_rules) const {
    const double began = now_seconds();
    return noted(run_request(image.data(), image.size(), mode, picture, sampler_rules), *this, mode_name(mode), began);
}

// No handler is passed: the one picture comes back in the outcome.
EngineOutcome Engine::sample(const std::vector<uint8_t>& image, double time, uint32_t loop_limit,
                             bool sampler_rules) const {
    const double began = now_seconds();
    return noted(run_request(image.data(), image.size(), EngineMode::Sample, {}, sampler_rules, loop_limit, time), *this,
                 "sample", began);
}

// Sends the header alone, with a length and no bytes after it, so the engine can refuse an
// oversized file that was never read into memory.
EngineOutcome Engine::run_announcing(uint64_t length) const {
    const double began = now_seconds();
    return noted(run_request(nullptr, length, EngineMode::Check, {}, false), *this, "check of the length alone", began);
}

// One run from request to outcome. Whatever goes wrong with the engine is returned as the
// outcome's kind; exceptions from on_picture pass through, and Child's destructor then ends the
// engine.
EngineOutcome Engine::run_request(const uint8_t* image, uint64_t length, EngineMode mode,
                                  const PictureHandler& on_picture, bool sampler_rules, uint32_t loop_limit,
                                  double time) const {
    EngineOutcome outcome;
    uint8_t header[16];
    put_le32(header, REQUEST_MAGIC);
    // A length past what the field holds is announced as the largest it does: refused alike.
    put_le32(header + 4, length > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(length));
    put_le32(header + 8, static_cast<uint32_t>(mode));
    // An engine set up as strict applies the sampler's rules in every run, whatever the caller
    // asks.
    put_le32(header + 12, sampler_rules || strict_ ? FLAG_SAMPLER_RULES : 0);
    std::vector<std::pair<const uint8_t*, size_t>> parts{{header, sizeof header}};
    if (image != nullptr) parts.emplace_back(image, static_cast<size_t>(length));
    // Sample mode: the loop limit and the time after the file, as in the sampler's request.
    uint8_t at[12];
    put_le32(at, loop_limit);
    std::memcpy(at + 4, &time, 8);
    if (image != nullptr && mode == EngineMode::Sample) parts.emplace_back(at, sizeof at);
    // The request is complete before the engine starts, so this function only reads while the
    // engine runs, and the two cannot block each other by both writing.
    const int in = request_file(parts);
    if (in < 0) {
        outcome.kind = EngineOutcome::CannotStart;
        // errno is taken at once, before another call can change it.
        outcome.detail = errno;
        return outcome;
    }
    Child child;
    const int spawned = spawn_child(path_, in, child.pid, child.out);
    // The child has its own copy by now; this one is closed whether or not the start succeeded.
    close(in);
    if (spawned != 0) {
        child.reaped = true;
        outcome.kind = EngineOutcome::CannotStart;
        outcome.detail = spawned;
        return outcome;
    }

    // The time limit is the engine's: the time this program spends on a picture (encoding and
    // writing it, while the engine waits on the full pipe) moves the deadline on.
    double deadline = now_seconds() + timeout_seconds_;
    PipeReader pipe(child.out, deadline);
    ResponseChecker checker(mode, outcome);
    bool truncated = false;  // the stream ended inside a record
    try {
        for (;;) {
            uint8_t head[8];
            const size_t got = pipe.read(head, 8);
            // An end between records is a regular end; whether an answer had come is tested after
            // the exit status.
            if (got == 0) break;
            if (checker.answered()) throw BadRecords{"bytes follow the answer record"};
            // A cut stream is only noted here, not reported: an engine that crashed also stops in
            // mid-record, and its signal or exit status says more.
            if (got < 8) {
                truncated = true;
                break;
            }
            const uint32_t kind = le32(head), payload = le32(head + 4);
            if (kind == RECORD_FRAME) {
                if (payload != FRAME_PAYLOAD) throw BadRecords{"a frame record of " + std::to_string(payload) + " bytes"};
                uint8_t p[FRAME_PAYLOAD];
                if (pipe.read(p, sizeof p) != sizeof p) {
                    truncated = true;
                    break;
                }
                checker.frame(p);
                progress_engine_frame();
            } else if (kind == RECORD_PICTURE || kind == RECORD_REGION) {
                uint8_t p[PICTURE_HEADER];
                if (payload < PICTURE_HEADER) throw BadRecords{"a picture record of " + std::to_string(payload) + " bytes"};
                if (pipe.read(p, sizeof p) != sizeof p) {
                    truncated = true;
                    break;
                }
                // The header is checked before the pixels are allocated, so a wrong payload length
                // is refused and never becomes a huge vector.
                const size_t pixel_bytes = kind == RECORD_PICTURE ? checker.picture(p, payload) : checker.region(p, payload);
                EnginePicture picture{le32(p), le32(p + 4), le32(p + 8), std::vector<uint8_t>(pixel_bytes)};
                if (pipe.read(picture.rgba.data(), pixel_bytes) != pixel_bytes) {
                    truncated = true;
                    break;
                }
                if (mode == EngineMode::Sample) {
                    outcome.picture = std::move(picture);
                } else if (on_picture) {
                    const double began = now_seconds();
                    on_picture(outcome.frames.back(), std::move(picture));
                    // A handler that takes 3 s moves the deadline on by 3 s, so slow encoding is
                    // not charged to the engine.
                    deadline += now_seconds() - began;
                }
            } else if (kind == RECORD_SELECTION) {
                if (payload != SELECTION_PAYLOAD) throw BadRecords{"a selection record of " + std::to_string(payload) + " bytes"};
                uint8_t p[SELECTION_PAYLOAD];
                if (pipe.read(p, sizeof p) != sizeof p) {
                    truncated = true;
                    break;
                }
                checker.selection(p);
            } else if (kind == RECORD_ANSWER) {
                // The upper bound, 64 + 512 = 576, is the size of the array below; without it the
                // read would run past its end.
                if (payload < ANSWER_FIXED || payload > ANSWER_FIXED + MAX_ANSWER_TEXT)
                    throw BadRecords{"an answer record of " + std::to_string(payload) + " bytes"};
                uint8_t p[ANSWER_FIXED + MAX_ANSWER_TEXT];
                if (pipe.read(p, payload) != payload) {
                    truncated = true;
                    break;
                }
                checker.answer(p, payload);
            } else {
                char name[16];
                snprintf(name, sizeof name, "0x%08x", kind);
                throw BadRecords{std::string("a record of unknown kind ") + name};
            }
        }
    } catch (const Late&) {
        outcome.kind = EngineOutcome::TimedOut;
        return outcome;  // the child is killed and reaped on the way out
    } catch (const BadRecords& bad) {
        outcome.kind = EngineOutcome::BadResponse;
        outcome.problem = bad.what;
        return outcome;
    }
    close(child.out);
    // Keeps the destructor from closing the number again, which may belong to another file by
    // then.
    child.out = -1;
    // Ending the output is not enough: an engine that closes its pipe but does not exit runs into
    // the same deadline. `reaped` is still false then, so the destructor kills it.
    if (!wait_child(child.pid, deadline, child.wstatus)) {
        outcome.kind = EngineOutcome::TimedOut;
        return outcome;
    }
    // Set as soon as the wait succeeds: the system may give the pid to another process, which the
    // destructor must not kill.
    child.reaped = true;
    const int wstatus = child.wstatus;
    if (WIFSIGNALED(wstatus)) {
        outcome.kind = EngineOutcome::Killed;
        outcome.detail = WTERMSIG(wstatus);
        return outcome;
    }
    const int status = WEXITSTATUS(wstatus);
    outcome.detail = status;
    if (status == 64) outcome.kind = EngineOutcome::RequestRefused;
    else if (status == 65) outcome.kind = EngineOutcome::Damaged;
    else if (status != 0) outcome.kind = EngineOutcome::Aborted;
    if (status != 0) return outcome;
    // Tested only after exit status 0, so a bad response is blamed only on an engine that claims
    // to have finished well.
    if (truncated || !checker.answered()) {
        outcome.kind = EngineOutcome::BadResponse;
        outcome.problem = truncated ? "it ends inside a record" : "it has no answer record";
    }
    return outcome;
}

Failure Engine::failure(const EngineOutcome& outcome, const std::string& file) const {
    const Description d = describe(outcome, path_, timeout_seconds_);
    return Failure(d.status, d.kind, d.with_file ? file + ": " + d.text : d.text);
}

// Returns a reference into `outcome`, which must outlive its use; a temporary passed here would
// leave it dangling. The kind is tested first because the answer means something only after an Ok
// run.
const EngineAnswer& Engine::accepted(const EngineOutcome& outcome, const std::string& file) const {
    if (outcome.kind != EngineOutcome::Ok) throw failure(outcome, file);
    if (!outcome.answer.accepted) throw refusal(outcome.answer, file);
    return outcome.answer;
}

// The failure to find the engine is stored by look_up_engine and thrown only here, when a command
// really needs the engine.
const Engine& EngineLookup::get() const {
    if (!engine) throw unavailable;
    return *engine;
}

std::string locate_engine(const std::string& option, std::string* how) {
    return locate_program(option, "--engine", "APNG_SAMPLER_ENGINE", "apng-sampler-engine", "the engine", how);
}

EngineLookup look_up_engine(const std::string& option, double timeout_seconds) {
    EngineLookup lookup;
    // An engine named by the option or the variable must be there; only the search may fail.
    const char* env = std::getenv("APNG_SAMPLER_ENGINE");
    // A variable that is set but empty counts as not set.
    if (!option.empty() || (env != nullptr && *env != '\0')) {
        lookup.engine.emplace(locate_engine(option), timeout_seconds);
        return lookup;
    }
    try {
        lookup.engine.emplace(locate_engine(option), timeout_seconds);
    } catch (const Failure& f) {
        // Kept instead of thrown, so that commands which can do without the engine still run.
        lookup.unavailable = f;
    }
    return lookup;
}

Failure refusal(const EngineAnswer& answer, const std::string& file) {
    Failure f(ex::DATAERR, "rejected", file + ": refused: " + answer.sentence + " (" + answer.name + ")");
    // The short name is also kept apart from the message, so callers need not parse it out of the
    // text.
    f.reason = answer.name;
    return f;
}

// Asks the engine for the same sample under the sampler's rules, so both judge the same request.
// It returns a Failure in every case, even when no reason can be found. *killed_by is written only
// when a signal ended the engine and is otherwise left alone, so the caller must set it
// beforehand.
Failure explain_sample_rejection(const EngineLookup& lookup, const std::vector<uint8_t>& image, double time,
                                 uint32_t loop_limit, const std::string& file, int* killed_by) {
    const auto unknown = [&](const std::string& why) {
        return Failure(ex::DATAERR, "rejected", file + ": refused by the sampler (the reason is unknown: " + why + ")");
    };
    if (!lookup.engine) return unknown(lookup.unavailable.what());
    const Engine& engine = *lookup.engine;
    const EngineOutcome outcome = engine.sample(image, time, loop_limit, true);
    if (outcome.kind == EngineOutcome::Killed && killed_by != nullptr) *killed_by = outcome.detail;
    // Uses the bare text, not Engine::failure, because `unknown` already puts the file's name in
    // front.
    if (outcome.kind != EngineOutcome::Ok) return unknown(describe(outcome, engine.path(), engine.timeout_seconds()).text);
    if (!outcome.answer.accepted) return refusal(outcome.answer, file);
    return Failure(ex::DATAERR, "rejected",
                   file + ": refused by the sampler, but its engine accepts the file, so no reason can be given");
}

std::string describe_failure(const EngineOutcome& outcome, const Engine& engine) {
    return describe(outcome, engine.path(), engine.timeout_seconds()).text;
}

// Replaces the plain "too large" failure by the engine's own refusal where it can; with no engine,
// a failed run or an unexpected acceptance the fallback stands.
Failure explain_too_large(const EngineLookup& lookup, uint64_t length, const std::string& file, const Failure& fallback) {
    if (!lookup.engine) return fallback;
    const EngineOutcome outcome = lookup.engine->run_announcing(length);
    if (outcome.kind != EngineOutcome::Ok || outcome.answer.accepted) return fallback;
    Failure f = refusal(outcome.answer, file);
    // Only the wording, status and reason come from the refusal; the kind stays the fallback's, so
    // it does not depend on whether an engine was found.
    f.kind = fallback.kind;
    return f;
}

// The engine is run only if the file is too large to read; other read failures pass through as
// they are.
std::vector<uint8_t> read_file_for_request(const std::string& path, const EngineLookup& engine) {
    try {
        return read_input_file(path);
    } catch (const InputTooLarge& too_large) {
        throw explain_too_large(engine, too_large.length, path, too_large);
    }
}

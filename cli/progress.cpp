/*
 * Draws one status line on standard error and rewrites it in place as steps are counted. One mutex
 * guards the counters, the two file-level pointers and the drawing; methods ending in _locked
 * expect it to be held and, as it is not recursive, must not take it again. A step raises the
 * count and then draws; finish, which the destructor also calls, unhooks the bar and stops further
 * drawing.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "cli/messages.h"
#include "cli/text.h"

namespace {
std::mutex terminal_line;
// The bar on the line (at most one is open at a time) and the one engine frames count on.
Progress* drawn_bar = nullptr;
Progress* frame_counter = nullptr;
}  // namespace

std::unique_lock<std::mutex> lock_terminal_line() { return std::unique_lock<std::mutex>(terminal_line); }

void clear_progress_line() {
    if (drawn_bar != nullptr) drawn_bar->clear_locked();
}

void progress_engine_frame() {
    const auto lock = lock_terminal_line();
    if (frame_counter != nullptr) frame_counter->step_locked(false);
}

// From 10 s up, rounding comes before the choice of unit, so 59.6 becomes 60 and gives "1 min 0
// s". A negative or NaN duration counts as 0.
std::string duration_for_people(double seconds) {
    if (!(seconds >= 0)) seconds = 0;
    if (seconds < 1) return format_for_people(std::round(seconds * 10000) / 10) + " ms";
    if (seconds < 10) return format_for_people(std::round(seconds * 10) / 10) + " s";
    const auto s = static_cast<long long>(std::llround(seconds));
    if (s < 60) return std::to_string(s) + " s";
    if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    return std::to_string(s / 3600) + " h " + std::to_string(s / 60 % 60) + " min";
}

Progress::Progress(std::string noun, size_t total, bool engine_frames)
    : noun_(std::move(noun)), total_(total), shown_(isatty(2) == 1 && !quiet()), engine_frames_(engine_frames),
      began_(std::chrono::steady_clock::now()) {
    if (engine_frames_) {
        const auto lock = lock_terminal_line();
        frame_counter = this;
    }
}

Progress::~Progress() { finish(); }

void Progress::restart(size_t total) {
    const auto lock = lock_terminal_line();
    total_ = total;
    done_ = failed_ = 0;
    began_ = std::chrono::steady_clock::now();
}

void Progress::step(bool failed) {
    const auto lock = lock_terminal_line();
    step_locked(failed);
}

void Progress::step_locked(bool failed) {
    ++done_;
    failed_ += failed;
    draw_locked(total_ != 0 && done_ == total_);
}

void Progress::finish() {
    const auto lock = lock_terminal_line();
    // Unhooked under the lock, so that a later frame record cannot reach a destroyed bar; a newer
    // bar that has taken over the frames keeps them.
    if (frame_counter == this) frame_counter = nullptr;
    clear_locked();
    shown_ = false;
}

void Progress::clear_locked() {
    if (!drawn_) return;
    fputs("\r\033[K", stderr);
    fflush(stderr);
    drawn_ = false;
    if (drawn_bar == this) drawn_bar = nullptr;
}

void Progress::draw_locked(bool force) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    // The limit holds only while the bar is on the line: after a message has cleared it, the next
    // step draws at once.
    if (drawn_ && !force && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - began_).count();
    std::string line;
    if (total_ != 0) {
        const size_t width = 30, filled = std::min(done_, total_) * width / total_;
        line = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] " + std::to_string(done_) + "/" +
               std::to_string(total_) + " " + noun_ + (total_ == 1 ? "" : "s");
        if (failed_ != 0) line += ", " + std::to_string(failed_) + " failed";
        // Mean time per step times the steps left: 5 of 20 done in 10 s gives 10 / 5 * 15 = 30 s.
        // done_ is at least 1, since step_locked counts before it draws.
        if (done_ < total_)
            line += ", about " + duration_for_people(elapsed / static_cast<double>(done_) * static_cast<double>(total_ - done_)) + " left";
    } else {
        line = count_of(done_, noun_) + ", " + duration_for_people(elapsed);
    }
    fprintf(stderr, "\r\033[K%s", line.c_str());
    fflush(stderr);
    drawn_ = true;
    drawn_bar = this;
}

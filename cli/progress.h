// A one-line progress bar on standard error: the count done, and with a known total a bar and
// an estimate of the time left. Drawn only when standard error is a terminal and -q is not
// given, redrawn at most ten times a second, cleared when the work ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

class Progress {
public:
    // `noun`: what is counted ("sample", "frame"); `total` 0 when it is not known in advance.
    // With `engine_frames`, the frame records of the engine's runs meanwhile count as steps.
    Progress(std::string noun, size_t total, bool engine_frames = false);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress();

    // Whether the bar is drawn at all (standard error a terminal, no -q).
    bool shown() const { return shown_; }
    // A new stage with its own count, from 0.
    void restart(size_t total);
    void step(bool failed = false);
    // Clears the line; nothing is drawn after.
    void finish();

    // Under the terminal line's lock: clears the bar if it is drawn (the next step draws it
    // again), and a step.
    void clear_locked();
    void step_locked(bool failed);

private:
    void draw_locked(bool force);

    std::string noun_;
    size_t total_, done_ = 0, failed_ = 0;
    bool shown_, drawn_ = false, engine_frames_;
    std::chrono::steady_clock::time_point began_, last_{};
};

// The lock of standard error's last line, which the bar and messages share.
std::unique_lock<std::mutex> lock_terminal_line();
// Clears the bar if one is drawn; called with the lock held.
void clear_progress_line();
// A frame record of an engine's run has arrived: a step of the bar that counts them, if any.
void progress_engine_frame();
// A duration for people: "0.8 ms", "350 ms", "4.2 s", "12 s", "3 min 5 s", "2 h 10 min".
std::string duration_for_people(double seconds);

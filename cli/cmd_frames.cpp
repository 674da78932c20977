// apng-sample frames FILE -o DIR: every frame as shown on screen, one PNG per frame, from one
// run of the engine that shows every frame; the pictures are encoded by --jobs threads while
// the engine goes on.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "cli/commands.h"
#include "cli/file_identity.h"
#include "cli/interrupts.h"
#include "cli/messages.h"
#include "cli/png_output.h"
#include "cli/progress.h"
#include "cli/text.h"
#include "cli/timeline.h"

namespace {
std::string frame_name(uint32_t index, uint32_t count, double start) {
    size_t digits = 4;
    for (uint32_t n = count - 1; n >= 10000; n /= 10) ++digits;
    std::string number = std::to_string(index);
    number.insert(0, digits - std::min(digits, number.size()), '0');
    char seconds[64];
    snprintf(seconds, sizeof seconds, "%.3f", start);
    return "frame-" + number + "-" + seconds + "s.png";
}

// A frame's file in the staging folder, before the frame count (and so its final name) is known.
std::string staged_name(uint32_t index) { return "frame-" + std::to_string(index) + ".png"; }

// Staged frames live in a hidden folder inside the destination until every frame is there;
// then they are moved in, so a failure leaves the destination as it was. The folders this run
// created for the destination go too, unless it succeeded.
struct Staging {
    std::string dir;
    std::vector<std::string> names;    // files in dir, to remove
    std::vector<std::string> created;  // the destination and the parents this run made, outermost first
    bool done = false;
    ~Staging() {
        const auto lock = lock_outputs();
        set_staging_folder("");
        for (const auto& n : names) unlink((dir + "/" + n).c_str());
        if (!dir.empty()) rmdir(dir.c_str());
        if (!done)
            for (auto it = created.rbegin(); it != created.rend(); ++it) rmdir(it->c_str());
    }
};

// The folders of `path` (itself and its parents) that do not exist yet, outermost first.
std::vector<std::string> missing_folders(const std::string& path) {
    std::vector<std::string> missing;
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string prefix = path.substr(0, at);
        struct stat st {};
        if (lstat(prefix.c_str(), &st) != 0 && errno == ENOENT) missing.push_back(prefix);
    }
    return missing;
}

// Encodes and stages pictures on `jobs` threads, at most `jobs` waiting. The first failure
// (of the lowest frame) stops the staging; the pictures after it are dropped, and it is
// rethrown by finish().
class EncoderPool {
public:
    using Work = std::function<void(uint32_t index, const EnginePicture&)>;
    EncoderPool(unsigned jobs, Work work) : limit_(std::max(1u, jobs)), work_(std::move(work)) {
        for (unsigned i = 0; i < limit_; ++i) threads_.emplace_back([this] { serve(); });
    }
    EncoderPool(const EncoderPool&) = delete;
    EncoderPool& operator=(const EncoderPool&) = delete;
    ~EncoderPool() { join(); }

    void submit(EnginePicture&& picture) {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return queue_.size() < limit_ || error_; });
        if (error_) return;
        queue_.push_back(std::move(picture));
        work_ready_.notify_one();
    }
    // Records a failure met outside the pool, as if a worker had met it on frame `index`.
    void fail(uint32_t index, std::exception_ptr e) {
        const std::lock_guard<std::mutex> lock(mutex_);
        record(index, e);
    }
    bool failed() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<bool>(error_);
    }
    // Waits for every picture submitted; the first failure, if any.
    std::exception_ptr finish() {
        join();
        return error_;
    }

private:
    void record(uint32_t index, std::exception_ptr e) {
        if (!error_ || index < error_index_) {
            error_ = e;
            error_index_ = index;
        }
        queue_.clear();
        room_.notify_all();
    }
    void serve() {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            work_ready_.wait(lock, [&] { return !queue_.empty() || closing_; });
            if (queue_.empty()) return;
            EnginePicture picture = std::move(queue_.front());
            queue_.pop_front();
            room_.notify_all();
            lock.unlock();
            try {
                work_(picture.index, picture);
            } catch (...) {
                lock.lock();
                record(picture.index, std::current_exception());
            }
        }
    }
    void join() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
            work_ready_.notify_all();
        }
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

    const unsigned limit_;
    Work work_;
    std::mutex mutex_;
    std::condition_variable work_ready_, room_;
    std::deque<EnginePicture> queue_;
    bool closing_ = false;
    std::exception_ptr error_;
    uint32_t error_index_ = 0;
    std::vector<std::thread> threads_;
};
}  // namespace

int run_frames(const EngineLookup& lookup, const FramesOptions& o) {
    const std::vector<uint8_t> image = read_file_for_request(o.file, lookup);
    const Engine& engine = lookup.get();
    Staging staging;
    std::mutex staged_mutex;
    std::vector<uint32_t> staged;  // the frames whose files are in the staging folder
    EncoderPool pool(o.jobs, [&](uint32_t index, const EnginePicture& p) {
        const ViewedPicture picture = view_picture(p.rgba.data(), p.width, p.height, o.view);
        write_file_atomically(staging.dir + "/" + staged_name(index), encode_png(picture.rgba, picture.width, picture.height), [&] {
            const std::lock_guard<std::mutex> lock(staged_mutex);
            staged.push_back(index);
        });
    });
    // The folders are made at the first picture, so that a file refused before any frame
    // leaves none; a failure to make them or to stage a frame is told after the engine's verdict.
    const auto make_staging = [&] {
        staging.created = missing_folders(o.folder);
        make_folder(o.folder);
        // Made and recorded under the outputs' lock, so that an interrupt removes it.
        const auto lock = lock_outputs();
        std::string templ = o.folder + "/.apng-sample-frames-XXXXXX";
        if (mkdtemp(templ.data()) == nullptr)
            throw Failure(ex::CANTCREAT, "cannot write", "cannot create files in " + o.folder + ": " + strerror(errno));
        staging.dir = templ;
        set_staging_folder(staging.dir);
    };
    Progress progress("frame", 0, true);
    // The frame count comes with the engine's verdict, after the frames; on a terminal the
    // engine's check first gives it, so that the bar can say the time left.
    if (progress.shown()) progress.restart(check_file(engine, image, o.file).frames.size());
    const EngineOutcome outcome = engine.run(image, EngineMode::Frames, [&](const EngineFrame& f, EnginePicture&& p) {
        if (f.index == 0) {
            try {
                make_staging();
            } catch (...) {
                pool.fail(0, std::current_exception());
            }
        }
        pool.submit(std::move(p));
    });
    const std::exception_ptr staging_failure = pool.finish();
    progress.finish();
    {
        const std::lock_guard<std::mutex> lock(staged_mutex);
        for (uint32_t i : staged) staging.names.push_back(staged_name(i));
    }
    const Timeline timeline = accepted_timeline(engine, outcome, o.file);
    if (staging_failure) std::rethrow_exception(staging_failure);

    const auto count = static_cast<uint32_t>(timeline.frames.size());
    std::vector<std::string> names(count);
    for (uint32_t i = 0; i < count; ++i) {
        names[i] = frame_name(i, count, timeline.frames[i].start);
        refuse_output_over_input(o.folder + "/" + names[i], o.file, "choose another folder with -o");
    }
    if (staged.size() != count)
        throw Failure(ex::SOFTWARE, "internal", o.folder + ": " + std::to_string(staged.size()) + " of " +
                                                    std::to_string(count) + " frames were staged");
    {
        // All the frames are moved in before an interrupt can act, or none.
        const auto lock = lock_outputs();
        for (uint32_t i = 0; i < count; ++i) {
            if (rename((staging.dir + "/" + staged_name(i)).c_str(), (o.folder + "/" + names[i]).c_str()) != 0) {
                const int err = errno;
                // Take back the frames already moved, so that none of this run's files stay.
                for (uint32_t k = 0; k < i; ++k) unlink((o.folder + "/" + names[k]).c_str());
                throw Failure(ex::CANTCREAT, "cannot write", "cannot create " + o.folder + "/" + names[i] + ": " + strerror(err));
            }
        }
        staging.names.clear();
        staging.done = true;
    }
    if (!quiet())
        printf("%s: wrote %s, %s to %s\n", o.folder.c_str(), count_of(count, "frame").c_str(), names.front().c_str(),
               names.back().c_str());
    return ex::OK;
}

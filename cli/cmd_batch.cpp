// apng-sample batch LIST -o DIR: many (file, time) samples, one sampler process each (and one
// run of the engine's check for each file the sampler rejects, for the reason).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "cli/batch_report.h"
#include "cli/commands.h"
#include "cli/file_identity.h"
#include "cli/folder_lock.h"
#include "cli/frame_picture.h"
#include "cli/input_file.h"
#include "cli/interrupts.h"
#include "cli/loop_default.h"
#include "cli/messages.h"
#include "cli/parallel.h"
#include "cli/png_output.h"
#include "cli/progress.h"
#include "cli/sha256.h"
#include "cli/shard.h"
#include "cli/text.h"

namespace {

struct Job {
    size_t line = 0;
    std::string file;
    double time = 0;
    std::optional<uint32_t> loop;   // LOOP; else the file's loop count
    std::optional<uint32_t> frame;  // @N: frame N as shown, in place of a time
};

struct Result {
    int status = ex::OK;
    std::string kind = "written", output, message;
    std::string reason;      // the engine's name of the reason a file was refused
    SamplerResponse record;  // header fields only; the pixels are dropped once encoded
    LoopLimit loop;          // the loop limit of a time's sample
    int killed_by = 0;       // the signal that ended the sampler's run, when one did
};

// With tabs, two in a row give an empty field, which read_list rejects, but a single tab at the
// end of the line adds no field. Without tabs, a run of spaces counts as one separator.
std::vector<std::string> split_fields(const std::string& line) {
    std::vector<std::string> fields;
    if (line.find('\t') != std::string::npos) {
        std::stringstream s(line);
        for (std::string f; std::getline(s, f, '\t');) fields.push_back(f);
    } else {
        std::stringstream s(line);
        for (std::string f; s >> f;) fields.push_back(f);
    }
    return fields;
}

// The list: one sample a line, "FILE [TIME [LOOP]]" or "FILE @N" (frame N as shown), fields
// separated by tabs when the line has one (so names may hold spaces), else by spaces; blank
// lines and lines starting with # are skipped. Without LOOP the file's loop count counts.
// `hash`, when given, receives the SHA-256 of the list's bytes.
std::vector<Job> read_list(const std::string& path, std::string* hash) {
    const std::vector<uint8_t> bytes = read_input_file(path);
    if (hash) *hash = sha256_hex(bytes);
    std::vector<Job> jobs;
    std::stringstream text(std::string(bytes.begin(), bytes.end()));
    size_t number = 0;
    for (std::string line; std::getline(text, line);) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
        const std::vector<std::string> f = split_fields(line);
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (f.empty() || f.size() > 3 || f[0].empty())
            throw Failure(ex::DATAERR, "bad list", where + "expected FILE [TIME [LOOP]] or FILE @N");
        Job job{number, f[0], 0, std::nullopt, std::nullopt};
        if (f.size() >= 2 && f[1].rfind('@', 0) == 0) {
            job.frame = parse_frame_number(f[1].substr(1));
            if (!job.frame)
                throw Failure(ex::DATAERR, "bad list", where + "'" + f[1] + "' is not a frame number (@0 for the first frame)");
            if (f.size() == 3)
                throw Failure(ex::DATAERR, "bad list", where + "a frame (@N) takes no loop limit: expected FILE @N");
        } else if (f.size() >= 2) {
            std::string why;
            const std::optional<double> time = parse_seconds(f[1], &why);
            if (!time) throw Failure(ex::DATAERR, "bad list", where + "'" + f[1] + "' is not a time in seconds " + why);
            job.time = *time;
        }
        if (f.size() == 3) {
            char* end = nullptr;
            const unsigned long long loop = std::strtoull(f[2].c_str(), &end, 10);
            if (f[2].empty() || *end != '\0' || f[2][0] == '-' || loop > 0xFFFFFFFFull)
                throw Failure(ex::DATAERR, "bad list", where + "'" + f[2] + "' is not a loop limit (0 to 4294967295)");
            job.loop = static_cast<uint32_t>(loop);
        }
        jobs.push_back(job);
    }
    return jobs;
}

// Keeps each record on one line with a fixed number of columns: a tab or newline inside a name or
// message becomes a backslash and a letter.
std::string tsv_field(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '\t' ? std::string("\\t") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

std::string report_row(size_t index, const Job& job, const Result& r) {
    // A frame asked for by number has no time, loop limit or next change; a failed time's
    // sample gives its loop limit when it was known (always from LOOP).
    std::string record = "\t\t";
    if (r.status == ex::OK && job.frame) record = std::to_string(r.record.selected_frame) + "\t\t";
    else if (r.status == ex::OK)
        record = std::to_string(r.record.selected_frame) + "\t" + std::to_string(r.record.animating) + "\t" +
                 format_number(r.record.next_change_time);
    const bool loop_known = !job.frame && (job.loop || r.status == ex::OK);
    const std::string loop = loop_known ? std::to_string(job.loop ? *job.loop : r.loop.value) : "";
    const std::string source = job.frame ? "" : job.loop ? "option" : "file";
    return std::to_string(index) + "\t" + std::to_string(job.line) + "\t" + tsv_field(job.file) + "\t" +
           (job.frame ? "" : format_number(job.time)) + "\t" + loop + "\t" + std::to_string(r.status) + "\t" +
           tsv_field(r.output) + "\t" + record + "\t" + tsv_field(r.message) + "\t" + tsv_field(r.reason) + "\t" +
           (job.frame ? std::to_string(*job.frame) : "") + "\t" + source + "\n";
}

// Sample i's picture: IIII-NAME-TIMEs.png, the index with at least four digits.
std::vector<std::string> output_names(const std::vector<Job>& jobs) {
    size_t digits = 4;
    for (size_t n = jobs.size(); n > 10000; n /= 10) ++digits;
    std::vector<std::string> names(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
        std::string index = std::to_string(i);
        index.insert(0, digits - std::min(digits, index.size()), '0');
        names[i] = index + "-" + file_stem(jobs[i].file) + "-" +
                   (jobs[i].frame ? "frame" + std::to_string(*jobs[i].frame) : format_number(jobs[i].time) + "s") + ".png";
    }
    return names;
}

// Refuses, before anything is created, a run whose report, lock file or pictures would land on
// the list or on a file the list names, compared as files (device and inode), not as names.
// Only the shard's pictures are written, so only they are checked.
void refuse_outputs_over_inputs(const BatchOptions& o, const std::vector<Job>& jobs,
                                const std::vector<std::string>& names, const Shard& shard) {
    std::map<FileId, const Job*> inputs;  // each input file and the first line naming it; null: the list
    if (const std::optional<FileId> id = regular_file_id(o.list, 0)) inputs.emplace(*id, nullptr);
    for (const Job& job : jobs)
        if (const std::optional<FileId> id = regular_file_id(job.file, 0)) inputs.emplace(*id, &job);
    const auto check = [&](const std::string& what, const std::string& name) {
        const std::string path = in_folder(o.folder, name);
        const std::optional<FileId> id = regular_file_id(path, 1);
        const auto it = id ? inputs.find(*id) : inputs.end();
        if (it == inputs.end()) return;
        const std::string input =
            it->second == nullptr ? (o.list == "-" ? "the list on standard input" : "the list " + o.list)
                                  : "the input file of line " + std::to_string(it->second->line) + " (" + it->second->file + ")";
        throw Failure(ex::USAGE, "usage", what + path + " is " + input + "; choose another folder with -o");
    };
    check("the report ", REPORT_NAME);
    check("the lock file ", LOCK_NAME);
    for (size_t i = shard.index; i < jobs.size(); i += shard.count)
        check(o.list + ":" + std::to_string(jobs[i].line) + ": the output ", names[i]);
}

// What an interrupt finds of a run: each sample's result is read only once `done` says it is
// final (for a written picture: set under the outputs' lock as the picture is renamed in).
struct Run {
    const std::vector<Job>& jobs;
    std::vector<Result>& results;
    std::unique_ptr<std::atomic<bool>[]> done;
    std::string report_path;
    FolderLock* lock = nullptr;
    size_t samples = 0;         // the samples of this run: the whole list's, or its shard's
    std::string shard_footer;   // a shard's report: the line that names the shard and the list
};

const char* signal_name(int sig) {
    return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "a signal";
}

// The interrupt's action: the report of the samples that finished, in list order, ending with
// a line "# incomplete: ...". A sampler ended by the same signal was interrupted with the
// run (the signal went to the whole process group) and is left out with the unfinished ones.
void write_interrupted_report(void* context, int sig) {
    Run& run = *static_cast<Run*>(context);
    std::string report = REPORT_HEADER;
    size_t finished = 0;
    for (size_t i = 0; i < run.jobs.size(); ++i) {
        if (!run.done[i].load(std::memory_order_acquire)) continue;
        const Result& r = run.results[i];
        if (r.status != ex::OK && r.killed_by == sig) continue;
        report += report_row(i, run.jobs[i], r);
        ++finished;
    }
    const std::string counts = std::to_string(finished) + " of " + std::to_string(run.samples) + " samples finished";
    report += run.shard_footer;
    report += std::string("# incomplete: interrupted by ") + signal_name(sig) + " with " + counts +
              "; the others are not listed\n";
    if (isatty(2) == 1) fputs("\r\033[K", stderr);  // the progress bar
    try {
        write_file_atomically(run.report_path, std::vector<uint8_t>(report.begin(), report.end()));
        fprintf(stderr, "apng-sample: interrupted: %s (report, marked incomplete: %s)\n", counts.c_str(),
                run.report_path.c_str());
    } catch (const Failure& f) {
        fprintf(stderr, "apng-sample: interrupted: %s; %s\n", counts.c_str(), f.what());
    }
    run.lock->remove_file();
}

}  // namespace

int run_batch(const Sampler& sampler, const BatchOptions& o) {
    // A shard samples every list's sample i with i mod N = K, under the names and indexes of
    // the whole list's run.
    std::string list_hash;
    const std::vector<Job> jobs = read_list(o.list, o.shard ? &list_hash : nullptr);
    const Shard shard = o.shard.value_or(Shard{});
    std::vector<size_t> mine;
    for (size_t i = shard.index; i < jobs.size(); i += shard.count) mine.push_back(i);
    const std::vector<std::string> names = output_names(jobs);
    refuse_outputs_over_inputs(o, jobs, names, shard);
    make_folder(o.folder);

    std::vector<Result> results(jobs.size());
    Run run{jobs, results, std::unique_ptr<std::atomic<bool>[]>(new std::atomic<bool>[jobs.size()]()),
            in_folder(o.folder, REPORT_NAME), nullptr, mine.size(), ""};
    if (o.shard) run.shard_footer = shard_line(ShardMark{shard, jobs.size(), list_hash});
    std::optional<FolderLock> folder_lock;
    {
        // The lock file is created and the interrupt's action set in one step.
        const auto lock = lock_outputs();
        folder_lock.emplace(o.folder);
        run.lock = &*folder_lock;
        set_interrupt_action(write_interrupted_report, &run);
    }
    // The action names this function's locals: cleared on every way out, before they go.
    struct ClearAction {
        ~ClearAction() { set_interrupt_action(nullptr, nullptr); }
    } clear_action;

    Progress progress("sample", mine.size());
    LoopCountCache loop_counts;
    parallel_for(mine.size(), o.jobs, [&](size_t n) {
        const size_t i = mine[n];
        const Job& job = jobs[i];
        Result& r = results[i];
        r.output = names[i];
        try {
            const std::vector<uint8_t> image = read_file_for_request(job.file, sampler.engine());
            SamplerResponse response;
            if (job.frame) {
                FramePicture f = frame_picture(sampler, image, *job.frame, job.file, &r.killed_by);
                response.width = f.width;
                response.height = f.height;
                response.frame_count = f.frame_count;
                response.selected_frame = *job.frame;
                response.bytes.resize(32 + f.rgba.size());
                std::memcpy(response.bytes.data() + 32, f.rgba.data(), f.rgba.size());
            } else {
                LoopedSample sampled = sample_with_loop(sampler, image, job.time, job.loop, true, job.file, &loop_counts, &r.killed_by);
                response = std::move(sampled.response);
                r.loop = sampled.loop;
            }
            const ViewedPicture picture = view_picture(response.pixels(), response.width, response.height, o.view);
            const std::vector<uint8_t> png = encode_png(picture.rgba, picture.width, picture.height);
            response.bytes.clear();
            response.bytes.shrink_to_fit();
            r.record = std::move(response);
            write_file_atomically(in_folder(o.folder, r.output), png,
                                  [&] { run.done[i].store(true, std::memory_order_release); });
        } catch (const Failure& f) {
            r.status = f.status;
            r.kind = f.kind;
            r.message = f.what();
            r.reason = f.reason;
            r.output.clear();
            run.done[i].store(true, std::memory_order_release);
        }
        progress.step(r.status != ex::OK);
    });
    progress.finish();

    std::string report = REPORT_HEADER;
    std::map<std::string, size_t> kinds;
    int exit_status = ex::OK;
    size_t failed = 0;
    for (const size_t i : mine) {
        const Job& job = jobs[i];
        const Result& r = results[i];
        ++kinds[r.kind];
        report += report_row(i, job, r);
        if (r.status != ex::OK) {
            if (exit_status == ex::OK) exit_status = r.status;
            if (++failed <= 20) fprintf(stderr, "%s:%zu: %s\n", o.list.c_str(), job.line, r.message.c_str());
        }
    }
    if (failed > 20) fprintf(stderr, "... and %zu more failures\n", failed - 20);
    report += run.shard_footer;
    write_file_atomically(run.report_path, std::vector<uint8_t>(report.begin(), report.end()), [&] {
        // From here on an interrupt leaves this report as it is.
        set_interrupt_action(nullptr, nullptr);
        folder_lock->remove_file();
    });

    std::string summary;
    for (const auto& [kind, n] : kinds) summary += (summary.empty() ? "" : ", ") + std::to_string(n) + " " + kind;
    const std::string of_shard =
        o.shard ? ", shard " + shard.name() + " of " + count_of(jobs.size(), "sample") : std::string();
    if (!quiet())
        fprintf(stderr, "%s%s: %s (report: %s)\n", count_of(mine.size(), "sample").c_str(), of_shard.c_str(),
                mine.empty() ? "none" : summary.c_str(), run.report_path.c_str());
    return exit_status;
}

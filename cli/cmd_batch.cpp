// apng-sample batch LIST -o DIR: many (file, time) samples, one sampler process each.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "cli/commands.h"
#include "cli/input_file.h"
#include "cli/parallel.h"
#include "cli/png_output.h"
#include "cli/text.h"

namespace {

// line counts from 1 and includes the skipped lines of the list, so it can differ from the job's
// index; messages and the report use it to point back into the list.
struct Job {
    size_t line = 0;
    std::string file;
    double time = 0;
    uint32_t loop_limit = 0;
};

// The outcome of the job with the same index. The defaults describe success, so only the failure
// path sets status, kind and message, and it empties output again.
struct Result {
    int status = ex::OK;
    std::string kind = "written", output, message;
    SamplerResponse record;  // header fields only; the pixels are dropped once written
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

// The list: one sample a line, "FILE [TIME [LOOP]]", fields separated by tabs when the line
// has one (so names may hold spaces), else by spaces; blank lines and lines starting with #
// are skipped.
std::vector<Job> read_list(const std::string& path) {
    const std::vector<uint8_t> bytes = read_input_file(path);
    std::vector<Job> jobs;
    std::stringstream text(std::string(bytes.begin(), bytes.end()));
    size_t number = 0;
    for (std::string line; std::getline(text, line);) {
        ++number;
        // In a tab-separated list with CRLF line ends, the carriage return would otherwise stay in
        // the last field and spoil the file name or number.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The blank test also catches the empty line, so line[0] is only read when there is a
        // character.
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
        const std::vector<std::string> f = split_fields(line);
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (f.empty() || f.size() > 3 || f[0].empty())
            throw Failure(ex::DATAERR, "bad list", where + "expected FILE [TIME [LOOP]]");
        Job job{number, f[0], 0, 0};
        if (f.size() >= 2) {
            char* end = nullptr;
            job.time = std::strtod(f[1].c_str(), &end);
            // strtod turns an empty field into 0 without an error, stops at trailing text, and
            // accepts "inf" and "nan"; each of the three tests catches one of these cases.
            if (f[1].empty() || *end != '\0' || !std::isfinite(job.time))
                throw Failure(ex::DATAERR, "bad list", where + "'" + f[1] + "' is not a time in seconds");
        }
        if (f.size() == 3) {
            char* end = nullptr;
            const unsigned long long loop = std::strtoull(f[2].c_str(), &end, 10);
            // strtoull accepts a minus sign and wraps the value, hence the test for it. A number
            // too big for 64 bits comes back as the largest value, so the range test rejects it
            // too.
            if (f[2].empty() || *end != '\0' || f[2][0] == '-' || loop > 0xFFFFFFFFull)
                throw Failure(ex::DATAERR, "bad list", where + "'" + f[2] + "' is not a loop limit (0 to 4294967295)");
            job.loop_limit = static_cast<uint32_t>(loop);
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

// A one-line progress bar on standard error, redrawn at most ten times a second.
class Progress {
public:
    // Nothing is drawn when standard error is a file or a pipe.
    explicit Progress(size_t total) : total_(total), shown_(isatty(2) == 1) {}
    void step(bool failed) {
        if (!shown_) return;
        // step is called from the parallel jobs, so the counters and the drawing share one lock.
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        failed_ += failed;
        const auto now = std::chrono::steady_clock::now();
        // The last step is drawn however soon it comes, so the bar ends at the full count.
        if (done_ != total_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        // Integer division rounds down: 7 of 20 done gives 7 * 30 / 20 = 10 marks and 20 dots.
        const size_t width = 30, filled = total_ ? done_ * width / total_ : width;
        fprintf(stderr, "\r[%s%s] %zu/%zu, %zu failed", std::string(filled, '#').c_str(),
                std::string(width - filled, '.').c_str(), done_, total_, failed_);
        fflush(stderr);
    }
    // Erases the bar so that the next message starts on an empty line. It takes no lock, so call
    // it only after the parallel work has ended.
    void finish() {
        if (shown_) fprintf(stderr, "\r\033[K");
    }

private:
    size_t total_, done_ = 0, failed_ = 0;
    bool shown_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace

// A bad list or an unusable folder ends the whole run, while a Failure in one sample is stored in
// its Result and the others go on. Reporting waits until all samples are done, so messages and
// report rows follow list order, not the order of completion.
int run_batch(const Sampler& sampler, const BatchOptions& o) {
    const std::vector<Job> jobs = read_list(o.list);
    make_folder(o.folder);
    int digits = 4;
    // Four digits number up to 10000 samples, 0000 to 9999; with 10001 the last index is 10000 and
    // the width becomes five.
    for (size_t n = jobs.size(); n > 10000; n /= 10) ++digits;

    // Sized before the parallel part and never resized in it: each job writes only its own
    // element, so no lock is needed.
    std::vector<Result> results(jobs.size());
    Progress progress(jobs.size());
    parallel_for(jobs.size(), o.jobs, [&](size_t i) {
        const Job& job = jobs[i];
        Result& r = results[i];
        char prefix[32];
        snprintf(prefix, sizeof prefix, "%0*zu-", digits, i);
        // The index prefix keeps names apart when the list repeats a file and time.
        r.output = prefix + file_stem(job.file) + "-" + format_number(job.time) + "s.png";
        try {
            const std::vector<uint8_t> image = read_input_file(job.file);
            SamplerResponse response = sampler.sample(image, job.time, job.loop_limit, job.file);
            write_file_atomically(o.folder + "/" + r.output, encode_png(response.pixels(), response.width, response.height));
            response.bytes.clear();
            // clear alone keeps the capacity, and every picture's memory would then be held until
            // the end of the batch.
            response.bytes.shrink_to_fit();
            r.record = std::move(response);
        } catch (const Failure& f) {
            r.status = f.status;
            r.kind = f.kind;
            r.message = f.what();
            // No picture was written, so the report must not name one.
            r.output.clear();
        }
        progress.step(r.status != ex::OK);
    });
    progress.finish();

    std::string report = "index\tline\tfile\ttime\tloop_limit\tstatus\toutput\tselected_frame\tanimating\tnext_change_time\tmessage\n";
    std::map<std::string, size_t> kinds;
    int exit_status = ex::OK;
    size_t failed = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const Job& job = jobs[i];
        const Result& r = results[i];
        ++kinds[r.kind];
        // A failed sample has no frame record; two tabs keep its three columns present but empty,
        // so message stays in the last column.
        std::string record = "\t\t";
        if (r.status == ex::OK)
            record = std::to_string(r.record.selected_frame) + "\t" + std::to_string(r.record.animating) + "\t" +
                     format_number(r.record.next_change_time);
        report += std::to_string(i) + "\t" + std::to_string(job.line) + "\t" + tsv_field(job.file) + "\t" +
                  format_number(job.time) + "\t" + std::to_string(job.loop_limit) + "\t" + std::to_string(r.status) +
                  "\t" + tsv_field(r.output) + "\t" + record + "\t" + tsv_field(r.message) + "\n";
        if (r.status != ex::OK) {
            // Only the first failure in list order sets the exit status; later ones are still
            // counted and reported.
            if (exit_status == ex::OK) exit_status = r.status;
            // With 23 failures, 20 are printed here and the line after the loop says 3 more; the
            // report holds them all.
            if (++failed <= 20) fprintf(stderr, "%s:%zu: %s\n", o.list.c_str(), job.line, r.message.c_str());
        }
    }
    if (failed > 20) fprintf(stderr, "... and %zu more failures\n", failed - 20);
    const std::string report_path = o.folder + "/batch-report.tsv";
    write_file_atomically(report_path, std::vector<uint8_t>(report.begin(), report.end()));

    std::string summary;
    for (const auto& [kind, n] : kinds) summary += (summary.empty() ? "" : ", ") + std::to_string(n) + " " + kind;
    fprintf(stderr, "%zu samples: %s (report: %s)\n", jobs.size(), jobs.empty() ? "none" : summary.c_str(),
            report_path.c_str());
    return exit_status;
}

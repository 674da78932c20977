// What every case of inproc_bench shares: the clock, the rule that turns runs into figures
// (the fastest of R rounds, the compared forms taking turns within each round) and the Markdown
// tables a case gives, which inproc_bench prints and, with --record, writes to a dated file.
#pragma once

#include <time.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fastest of `repeats` runs: on a shared machine the least disturbed one.
inline double best_seconds(int repeats, const std::function<void()>& run) {
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

// The fastest of `repeats` rounds for each of several runs; in every round each run goes once,
// in turn, so that a disturbance on a shared machine hits them alike. The order turns from round
// to round, so that no run always follows the same one: a 16 MB frame's output area is warm in
// the last-level cache for the run after one that wrote the same area, and colder after one that
// wrote elsewhere.
inline std::vector<double> best_interleaved(int repeats, const std::vector<std::function<void()>>& runs) {
    std::vector<double> best(runs.size(), 1e30);
    for (int r = 0; r < repeats; ++r)
        for (size_t k = 0; k < runs.size(); ++k) {
            const size_t i = (static_cast<size_t>(r) + k) % runs.size();
            const auto start = Clock::now();
            runs[i]();
            best[i] = std::min(best[i], seconds_since(start));
        }
    return best;
}

// A number with `decimals` digits after the point, as the tables show it.
inline std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// One table under its heading, with an optional paragraph after it.
struct Table {
    std::string title;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    std::string note;

    void row(std::vector<std::string> cells) { rows.push_back(std::move(cells)); }

    std::string markdown() const {
        std::string out = "## " + title + "\n\n|";
        for (const std::string& c : columns) out += " " + c + " |";
        out += "\n|";
        for (size_t i = 0; i < columns.size(); ++i) out += "---|";
        out += "\n";
        for (const auto& cells : rows) {
            out += "|";
            for (const std::string& c : cells) out += " " + c + " |";
            out += "\n";
        }
        if (!note.empty()) out += "\n" + note + "\n";
        return out;
    }
};

// What a case gives: its tables, in order.
struct Report {
    std::vector<Table> tables;

    Table& table(std::string title, std::vector<std::string> columns) {
        tables.push_back({std::move(title), std::move(columns), {}, {}});
        return tables.back();
    }
};

// Prints the report's tables; with `record` a folder, also writes them to record/DATE-NAME.md,
// headed by what was measured, the command (`program` and its arguments, files by their names
// alone), the date, the processor and the commit named by $APNG_BENCH_COMMIT. 0, or 1 when the
// record cannot be written.
inline int publish(const Report& report, const char* record, const std::string& name, const std::string& what,
                   const std::string& program, int argc, char** argv) {
    std::string tables;
    for (const Table& t : report.tables) {
        if (!tables.empty()) tables += '\n';
        tables += t.markdown();
    }
    std::fputs(tables.c_str(), stdout);
    if (record == nullptr) return 0;

    std::string command = program;
    for (int i = 0; i < argc; ++i) {
        const char* slash = std::strrchr(argv[i], '/');
        command += ' ';
        command += slash != nullptr ? slash + 1 : argv[i];
    }
    const time_t now = time(nullptr);
    tm utc{};
    gmtime_r(&now, &utc);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
    // The processor's name, family and model, from its first entry in /proc/cpuinfo.
    std::string model_name = "an unnamed processor", family, model;
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line) && !line.empty();) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon + 2 > line.size()) continue;
        const std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1), value = line.substr(colon + 2);
        if (key == "model name") model_name = value;
        else if (key == "cpu family") family = value;
        else if (key == "model") model = value;
    }
    const std::string processor = family.empty() ? model_name : model_name + ", family " + family + " model " + model;
    const char* commit = std::getenv("APNG_BENCH_COMMIT");
    const std::string path = std::string(record) + "/" + date + "-" + name + ".md";
    std::ofstream out(path);
    out << "# In-process benchmark: " << name << "\n\n"
        << static_cast<char>(std::toupper(static_cast<unsigned char>(what[0]))) << what.substr(1) << ".\n\n"
        << "`" << command << "` on " << date << ", commit " << (commit != nullptr && *commit ? commit : "not named")
        << ", " << processor << ".\n\n"
        << tables;
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    std::fprintf(stderr, "recorded in %s\n", path.c_str());
    return 0;
}

// A case's arguments, those after its name.
using Args = std::vector<std::string>;

// The integer argument at `index`, `fallback` when it is not given; at least 1.
inline int count_arg(const Args& args, size_t index, int fallback) {
    if (index >= args.size()) return fallback;
    const int n = std::atoi(args[index].c_str());
    return n > 0 ? n : 1;
}

}  // namespace bench

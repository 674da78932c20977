// apng-sample batch-merge DIR... -o DIR: the folders of every shard of one list (batch --shard
// K/N) joined into what the list's run without shards writes: the report, byte for byte, and
// the pictures. Everything is checked before anything is written, so a refusal writes nothing.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include "cli/batch_report.h"
#include "cli/commands.h"
#include "cli/file_identity.h"
#include "cli/folder_lock.h"
#include "cli/interrupts.h"
#include "cli/messages.h"
#include "cli/png_output.h"
#include "cli/text.h"

namespace {

struct Row {
    uint64_t index = 0;
    int status = 0;
    std::string output;  // the picture's name in the shard's folder; empty for a failed sample
    std::string text;    // the whole line, newline included, as the report holds it
};

struct ShardReport {
    std::string folder, path;
    ShardMark mark;
    std::vector<Row> rows;
};

Failure refusal(const std::string& message) { return Failure(ex::DATAERR, "cannot merge", message); }

std::string read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure(ex::NOINPUT, "unreadable", "cannot read " + path + ": " + strerror(errno));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw Failure(ex::NOINPUT, "unreadable", "cannot read " + path + ": " + strerror(errno));
    return text;
}

std::optional<uint64_t> decimal(const std::string& s) {
    if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoull(s);
}

// A picture's name as batch writes it, IIII-NAME-...png: a plain name in its folder (no
// report, lock or temporary) that starts with the sample's index, so no two rows share one.
bool picture_name(const std::string& name, uint64_t index) {
    const size_t dash = name.find('-');
    return name.find('/') == std::string::npos && name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0 &&
           dash != std::string::npos && decimal(name.substr(0, dash)) == index;
}

// A shard's report: batch's header, the shard's rows, each sample of its share of the list
// once and in order, and the line naming the shard last. An interrupted run's report (its last
// line "# incomplete: ...") is refused, as is any report that is not a shard's.
ShardReport read_shard_report(const std::string& folder) {
    ShardReport r{folder, in_folder(folder, REPORT_NAME), {}, {}};
    if (folder_is_locked(folder))
        throw Failure(ex::CANTCREAT, "busy",
                      "a batch is writing into " + folder + " (it holds " + in_folder(folder, LOCK_NAME) +
                          "); merge when it has ended");
    const std::string text = read_whole_file(r.path);
    if (text.rfind(REPORT_HEADER, 0) != 0) throw refusal(r.path + " is not a batch report (its first line is not batch's header)");
    if (text.back() != '\n') throw refusal(r.path + " ends in the middle of a line: it is not a whole report");
    std::optional<ShardMark> mark;
    std::stringstream lines(text.substr(strlen(REPORT_HEADER)));
    size_t number = 1;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        const std::string where = r.path + ":" + std::to_string(number) + ": ";
        if (line.rfind("# incomplete", 0) == 0)
            throw refusal(r.path + " is the report of an interrupted run (" + line.substr(2) +
                          "); run that shard again, then merge");
        if (mark) throw refusal(where + "a line after the one naming the shard: not a shard's report as batch writes it");
        if (line.rfind("#", 0) == 0) {
            mark = parse_shard_line(line);
            if (!mark) throw refusal(where + "'" + line + "' is not the line of a shard (# shard K/N of a list of M samples (sha256 HASH))");
            continue;
        }
        std::vector<std::string> fields;
        std::stringstream s(line);
        for (std::string f; std::getline(s, f, '\t');) fields.push_back(f);
        if (!line.empty() && line.back() == '\t') fields.emplace_back();
        const std::optional<uint64_t> index = fields.size() == REPORT_COLUMNS ? decimal(fields[0]) : std::nullopt;
        const std::optional<uint64_t> status = index ? decimal(fields[5]) : std::nullopt;
        if (!index || !status || *status > 255) throw refusal(where + "not a row of a batch report");
        Row row{*index, static_cast<int>(*status), fields[6], line + "\n"};
        if ((row.status == ex::OK) != !row.output.empty() || (!row.output.empty() && !picture_name(row.output, row.index)))
            throw refusal(where + "'" + row.output + "' is not the picture of a sample with status " + fields[5]);
        r.rows.push_back(std::move(row));
    }
    if (!mark)
        throw refusal(r.path + " is not a shard's report (it has no line '# shard K/N ...', which batch --shard writes)");
    r.mark = *mark;
    // Exactly the samples K, K + N, K + 2N, ... of the list, in order.
    const Shard& shard = mark->shard;
    const size_t expected = shard.size(mark->samples);
    for (size_t k = 0; k < std::max(expected, r.rows.size()); ++k) {
        const uint64_t want = shard.index + k * shard.count;
        if (k >= r.rows.size() || k >= expected || r.rows[k].index != want)
            throw refusal(r.path + ": shard " + shard.name() + " of a list of " + count_of(mark->samples, "sample") +
                          " lists " + count_of(expected, "sample") + " (indexes " + std::to_string(shard.index) + ", " +
                          std::to_string(shard.index + shard.count) + ", ...), but " +
                          (k < r.rows.size() ? "its row " + std::to_string(k + 1) + " has index " + std::to_string(r.rows[k].index)
                                             : "it has " + count_of(r.rows.size(), "row")));
    }
    return r;
}

std::string describe(const ShardReport& r) {
    return r.path + " (shard " + r.mark.shard.name() + " of a list of " + count_of(r.mark.samples, "sample") + ", sha256 " +
           r.mark.list_hash + ")";
}

// Every shard of one list, each once.
void check_shards_join(const std::vector<ShardReport>& reports) {
    const ShardMark& first = reports[0].mark;
    std::map<uint64_t, const ShardReport*> seen;
    for (const ShardReport& r : reports) {
        const ShardMark& m = r.mark;
        if (m.shard.count != first.shard.count || m.samples != first.samples || m.list_hash != first.list_hash)
            throw refusal("the folders are not shards of one list in one number of shards: " + describe(reports[0]) + " and " +
                          describe(r));
        const auto [it, added] = seen.emplace(m.shard.index, &r);
        if (!added) throw refusal("shard " + m.shard.name() + " is given twice: " + it->second->path + " and " + r.path);
    }
    std::string missing;
    for (uint64_t k = 0; k < first.shard.count; ++k)
        if (!seen.count(k)) missing += (missing.empty() ? "" : ", ") + Shard{k, first.shard.count}.name();
    if (!missing.empty())
        throw refusal("missing shard" + std::string(seen.size() + 1 < first.shard.count ? "s " : " ") + missing + " of " +
                      count_of(first.shard.count, "shard") + " (got " + count_of(seen.size(), "folder") + ")");
}

struct Copy {
    std::string from, to;
    FileId id;  // the file `from` leads to
};

// A file the merge reads: a shard's report, or a picture.
struct Input {
    std::string path;
    bool report = false;
};

}  // namespace

int run_batch_merge(const BatchMergeOptions& o) {
    std::vector<ShardReport> reports;
    for (const std::string& folder : o.shards) reports.push_back(read_shard_report(folder));
    check_shards_join(reports);

    // The pictures: each must be in its shard's folder; one already in place (the output folder
    // is that shard's) stays. No picture lands on a report or on another picture, and the
    // merged report only on a shard's report (which has been read).
    std::map<FileId, Input> inputs;
    std::vector<Row> rows;
    std::vector<Copy> copies;
    for (const ShardReport& r : reports) {
        if (const std::optional<FileId> id = regular_file_id(r.path, 0)) inputs.emplace(*id, Input{r.path, true});
        for (const Row& row : r.rows) {
            rows.push_back(row);
            if (row.output.empty()) continue;
            const std::string from = in_folder(r.folder, row.output);
            const std::optional<FileId> id = regular_file_id(from, 0);
            if (!id)
                throw Failure(ex::NOINPUT, "unreadable",
                              "cannot read " + from + ", the picture of sample " + std::to_string(row.index) + " in " + r.path +
                                  (access(from.c_str(), F_OK) == 0 ? ": not a regular file" : ": " + std::string(strerror(errno))));
            inputs.emplace(*id, Input{from, false});
            copies.push_back({from, in_folder(o.folder, row.output), *id});
        }
    }
    const std::string report_path = in_folder(o.folder, REPORT_NAME);
    std::vector<Copy> needed;
    for (const Copy& c : copies) {
        const std::optional<FileId> to = regular_file_id(c.to, 1);
        if (to && *to == c.id) continue;
        const auto it = to ? inputs.find(*to) : inputs.end();
        if (it != inputs.end())
            throw Failure(ex::USAGE, "usage", "the output " + c.to + " is " + it->second.path + "; choose another folder with -o");
        needed.push_back(c);
    }
    if (const std::optional<FileId> to = regular_file_id(report_path, 1)) {
        const auto it = inputs.find(*to);
        if (it != inputs.end() && !it->second.report)
            throw Failure(ex::USAGE, "usage", "the report " + report_path + " is " + it->second.path + "; choose another folder with -o");
    }

    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.index < b.index; });
    std::string report = REPORT_HEADER;
    int exit_status = ex::OK;
    size_t failed = 0;
    for (const Row& row : rows) {
        report += row.text;
        if (row.status != ex::OK && ++failed == 1) exit_status = row.status;
    }

    make_folder(o.folder);
    std::optional<FolderLock> lock;
    {
        // The lock file is created and the interrupt's action (its removal) set in one step.
        const auto outputs = lock_outputs();
        lock.emplace(o.folder);
        set_interrupt_action([](void* held, int) { static_cast<FolderLock*>(held)->remove_file(); }, &*lock);
    }
    struct ClearAction {
        ~ClearAction() { set_interrupt_action(nullptr, nullptr); }
    } clear_action;
    // The pictures first: a merged report says that every picture it names is in place.
    for (const Copy& c : needed) {
        const std::string bytes = read_whole_file(c.from);
        write_file_atomically(c.to, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    write_file_atomically(report_path, std::vector<uint8_t>(report.begin(), report.end()));

    if (!quiet())
        fprintf(stderr, "%s from %s: %zu written, %zu failed; %s copied (report: %s)\n",
                count_of(rows.size(), "sample").c_str(), count_of(reports.size(), "shard").c_str(), rows.size() - failed,
                failed, count_of(needed.size(), "picture").c_str(), report_path.c_str());
    return exit_status;
}

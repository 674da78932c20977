// The files batch writes into its folder, shared by batch and batch-merge.
#pragma once

#include <string>

constexpr const char* REPORT_NAME = "batch-report.tsv";
constexpr const char* LOCK_NAME = ".apng-sample-batch.lock";
constexpr const char* REPORT_HEADER =
    "index\tline\tfile\ttime\tloop_limit\tstatus\toutput\tselected_frame\tanimating\tnext_change_time\tmessage\treason\t"
    "frame\tloop_source\n";
// The report's columns; `index` is the first, `status` the sixth, `output` the seventh.
constexpr size_t REPORT_COLUMNS = 14;

// NAME inside FOLDER, with one slash between them whether or not FOLDER ends with one
// ("-o out/" gives out/NAME, as "-o out" does).
inline std::string in_folder(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() != '/' ? folder + "/" + name : folder + name;
}

// apng-sample: the sampler for people. Every sample is one run of the confined sampler
// (apng-sampler) as a child process, and every timeline, sheet and set of frames one run of
// its confined engine (apng-sampler-engine); this program never decodes an image itself.
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <tuple>

#include "cli/commands.h"
#include "cli/frame_picture.h"
#include "cli/interrupts.h"
#include "cli/messages.h"
#include "cli/labels.h"
#include "cli/text.h"
#include "cli/view_options.h"

#ifndef APNG_SAMPLER_VERSION
// Used when the build defines no version. It is what the first line of the -V text then shows
// after the program's name.
#define APNG_SAMPLER_VERSION "0"
#endif

namespace {

// The exit statuses, search order and option names in this text are typed by hand, so a change to
// any of them in the code has to be repeated here.
const char* const FOOTER = R"(
Without a command, apng-sample FILE ... is the sample command.

The sampler: --sampler PATH, else the environment variable APNG_SAMPLER, else apng-sampler
in the folder of this program, else apng-sampler on PATH. Each sample is one run of it. The
engine, which info, sheet, frames and convert run (one run each), and which samples a file the
sampler refuses (every PNG pixel format) or names the reason: --engine PATH, else
APNG_SAMPLER_ENGINE, else apng-sampler-engine in the folder of this program, else on PATH.
Every run is killed after --timeout seconds.

Every command takes APNG files of every PNG pixel format, expanded exactly to 8-bit RGBA;
with --strict, only what the sampler takes (8-bit RGBA without interlacing), any other file
refused with its reason. convert IN OUT rewrites a file in that format.

A refused file is reported as FILE: refused: SENTENCE (REASON-NAME); apng-sample(1) lists
every reason.

Times count from the start: 1.5, 1.5s, 1500ms, 01:30.5, 00:01:30.5 (never negative).
Without --loop (or a batch line's LOOP) the file's own loop count counts; --frame N (FILE
@N in a batch list) gives frame N exactly. No output may be one of the inputs; one
batch at a time writes into a folder. An interrupt removes the temporary files (a batch
leaves the report of the samples that finished, marked incomplete) and ends the process.

Exit status: 0 done; 64 usage, or an output that is an input; 65 the file was refused, is
too large, a list is bad, or batch-merge's folders are not every shard of one list once;
66 an input cannot be read; 69 the sampler or the engine cannot
be found or started, or a sheet's font cannot be read; 70 the sampler or the engine failed (aborted, timed out, killed,
damaged, a malformed response); 73 an output cannot be created, or another batch holds
the folder; 74 an output cannot be written. batch and batch-merge: the status of the first
failed sample in list order.
See apng-sample(1).)";

// Descriptors 0, 1 and 2 must be taken, so that no file this program opens lands on one of
// them and is then handed to the sampler as its standard input or output.
void hold_standard_descriptors() {
    // F_GETFD fails on a closed descriptor, and open returns the lowest free number. Going
    // upwards, all numbers below fd are taken by then, so the new descriptor is fd itself. With 0
    // and 2 closed, the first pass fills 0, the second finds 1 open, and the third fills 2.
    for (int fd = 0; fd < 3; ++fd)
        if (fcntl(fd, F_GETFD) < 0) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
}

// Tells main whether a word can stand in the command's place. The list has to match the names
// given to add_subcommand below: a command left out here would be taken for a file, so that
// "convert a.png b.png" became "sample convert a.png b.png".
bool is_command(const std::string& arg) {
    for (const char* c : {"sample", "info", "sheet", "frames", "batch", "batch-merge", "convert"})
        if (arg == c) return true;
    // The help and version flags count as commands so that they reach the app itself. With
    // "sample" put before it, --help would print the help of that one command.
    return arg == "-h" || arg == "--help" || arg == "-V" || arg == "--version" || arg == "--help-all";
}

// --time: decimal seconds, read as a batch list's times are.
double seconds_option(const std::string& text, const char* option) {
    // parse_seconds gives no value for bad text and leaves its reason in why, which ends the
    // message. The Failure is a usage error, so callers must stand inside a block that catches
    // Failure, as the second try in main does.
    std::string why;
    const std::optional<double> time = parse_seconds(text, &why);
    if (!time) throw Failure(ex::USAGE, "usage", std::string(option) + ": '" + text + "' is not a time in seconds " + why);
    return *time;
}

}  // namespace

// Runs in a fixed order: descriptors and interrupts, the default command put into the words, the
// parser built and run, then the checks that span several options, and last the one command
// chosen. The first try guards only the interrupt thread, the second the parser, the third
// everything that throws Failure.
int main(int argc, char** argv) {
    // Has to come before anything in the process opens a file, or that file could already have
    // taken descriptor 0, 1 or 2.
    hold_standard_descriptors();
    try {
        handle_interrupts();
    } catch (const std::system_error& e) {
        fprintf(stderr, "apng-sample: cannot start the thread that handles interrupts: %s\n", e.what());
        return ex::SOFTWARE;
    }

    // The command is the first word after the options that belong to every command.
    std::vector<std::string> args(argv + 1, argv + argc);
    // Index of the word in the command's place. It can pass the end: "--sampler" as the only word
    // gives 2 with a size of 1. Both tests after the loop therefore compare it with the size, and
    // the parser is left to report the missing value.
    size_t first = 0;
    while (first < args.size()) {
        const std::string& a = args[first];
        // An option with a separate value takes two words, so that the value is not mistaken for
        // the command. In "--timeout 5 a.png" the walk stops at index 2. An app option missing
        // from these three tests ends the walk early, and "sample" is put before it even when
        // another command follows.
        if (a == "--sampler" || a == "--engine" || a == "--timeout") first += 2;
        else if (a == "--strict" || a == "-q" || a == "--quiet" || a == "-v" || a == "--verbose") first += 1;
        else if (a.rfind("--sampler=", 0) == 0 || a.rfind("--engine=", 0) == 0 || a.rfind("--timeout=", 0) == 0) first += 1;
        else break;
    }
    // Only a "help" in the command's place is rewritten; further on it stays an ordinary argument.
    if (first < args.size() && args[first] == "help") args[first] = "--help";
    else if (first < args.size() && !is_command(args[first])) args.insert(args.begin() + static_cast<long>(first), "sample");

    CLI::App app{"Samples animated PNG files through the hardened sampler apng-sampler and its engine: the "
                 "picture shown at a time, timelines, contact sheets, every frame, batches.",
                 "apng-sample"};
    // The version lines also tell which sampler and engine would run without --sampler and --engine.
    std::string version = std::string("apng-sample ") + APNG_SAMPLER_VERSION;
    // This lookup runs at every start, because the text must be ready before parsing shows whether
    // -V was given. Both locate functions need the same signature, or the list of pairs would have
    // no common type.
    for (const auto& [label, locate] : {std::pair{"sampler", &locate_sampler}, std::pair{"engine", &locate_engine}}) {
        try {
            std::string how;
            const std::string path = locate("", &how);
            version += std::string("\n") + label + ": " + path + " (" + how + ")";
        } catch (const Failure& f) {
            // A program that cannot be found only changes its line here, so help, version and
            // batch-merge still work without it.
            version += std::string("\n") + label + ": none: " + f.what();
        }
    }
    app.set_version_flag("-V,--version", version);
    app.footer(FOOTER);
    // Exactly one command: none at all is a parse error. The maximum of 1 also lets a later word
    // that equals a command's name pass as a plain argument, as in "sample info" for a file called
    // info.
    app.require_subcommand(1, 1);
    // CLI11 keeps references to the variables bound here and below and writes to them during
    // app.parse, so they must all stay alive and in place until then.
    std::string sampler_option, engine_option;
    double timeout = 10;
    app.add_option("--sampler", sampler_option, "the sampler executable to run");
    app.add_option("--engine", engine_option, "the engine executable to run");
    // The range refuses zero, negative values and more than a day while parsing. The default
    // stands both in the variable and in the help text; change them together.
    app.add_option("--timeout", timeout, "seconds each run of the sampler or the engine may take before it is killed (default 10)")
        ->check(CLI::Range(0.001, 86400.0));
    // hardware_concurrency may return 0 when the number is unknown; the maximum keeps the default
    // job counts at 1 or more.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

    SampleOptions sample;
    // Kept as text because the time has several written forms; seconds_option turns it into a
    // number after parsing, and the default "0" takes the same way.
    std::string sample_time = "0";
    CLI::App* cmd_sample = app.add_subcommand("sample", "the picture shown at a time, as a PNG (the default command)");
    cmd_sample->add_option("FILE", sample.file, "the animated PNG (- for standard input)")->required();
    // The value alone cannot show whether --loop was given, since 0 is a valid limit (for ever).
    // The option pointer is kept so that its count can be asked after parsing.
    uint32_t sample_loop = 0;
    CLI::Option* sample_time_option =
        cmd_sample->add_option("-t,--time", sample_time, "the time: 1.5, 1.5s, 1500ms, 01:30.5 or 00:01:30.5 (default 0)")
            ->type_name("TIME");
    CLI::Option* sample_loop_option = cmd_sample->add_option(
        "-l,--loop", sample_loop, "number of plays before the animation stops, 0 for ever (default: the file's loop count)");
    std::string sample_frame_text;
    // A frame number already fixes the moment, so the parser refuses it together with --time or
    // --loop, for example "--frame 3 --loop 2".
    CLI::Option* sample_frame_option =
        cmd_sample->add_option("-f,--frame", sample_frame_text,
                               "frame N (from 0) as shown on screen, exactly, in place of a time (default output NAME-frameN.png)")
            ->type_name("N")
            ->excludes(sample_time_option)
            ->excludes(sample_loop_option);
    cmd_sample->add_option("-o,--output", sample.output, "the PNG to write (- for standard output; default NAME-TIMEs.png here)");
    cmd_sample->add_flag("--json", sample.json, "print the frame record as JSON");
    // Each command with view options binds its own set; after parsing, only the set of the command
    // that was given is turned into a view.
    ViewArguments sample_view, sheet_view, frames_view, batch_view;
    add_view_options(*cmd_sample, sample_view);

    InfoOptions info;
    info.jobs = cores;
    CLI::App* cmd_info = app.add_subcommand("info", "size, frame count, loop count and each frame's start and end time, region and ops");
    cmd_info->add_option("FILE", info.file, "the animated PNG (- for standard input)")->required();
    cmd_info->add_flag("--json", info.json, "print as JSON");
    uint32_t info_loop = 0;
    CLI::Option* info_loop_option = cmd_info->add_option(
        "-l,--loop", info_loop, "the loop limit to report the animation's length with (default: the file's loop count)");
    cmd_info->add_option("-j,--jobs", info.jobs, "accepted for older scripts; info is one run of the engine")->check(CLI::Range(1u, 256u));

    SheetOptions sheet;
    sheet.jobs = cores;
    CLI::App* cmd_sheet = app.add_subcommand("sheet", "a contact sheet: samples spread over the first play, in a grid");
    cmd_sheet->add_option("FILE", sheet.file, "the animated PNG")->required();
    cmd_sheet->add_option("-o,--output", sheet.output, "the sheet PNG to write (- for standard output)")->required();
    cmd_sheet->add_option("-n,--count", sheet.count, "number of cells (default 12)")->check(CLI::Range(1u, 1024u));
    cmd_sheet->add_option("-c,--columns", sheet.columns, "cells per row (default 4, at most the count)")->check(CLI::Range(1u, 1024u));
    cmd_sheet->add_option("--gap", sheet.gap, "grey pixels between cells (default 2)")->check(CLI::Range(0u, 64u));
    cmd_sheet->add_flag("--times", sheet.times, "print the time and frame of each cell");
    add_view_options(*cmd_sheet, sheet_view);
    // Held as text until the view options are worked out, because --cell is checked against them
    // before it is parsed.
    std::string sheet_cell;
    CLI::Option* sheet_cell_option =
        cmd_sheet->add_option("--cell", sheet_cell,
                              "every cell W x H pixels, the picture fitted in it and centred (never larger unless "
                              "--enlarge); not with --fit, --width or --height")
            ->type_name("WxH");
    cmd_sheet->add_flag("--labels", sheet.labels, "draw each cell's time and frame under it");
    // Set before parsing, so that a --font on the command line replaces it.
    sheet.font = DEFAULT_LABEL_FONT;
    cmd_sheet->add_option("--font", sheet.font, "the font of --labels, a TrueType or OpenType file (default " +
                                                    std::string(DEFAULT_LABEL_FONT) + ")")
        ->type_name("PATH");
    cmd_sheet->add_option("-j,--jobs", sheet.jobs, "accepted for older scripts; a sheet is one run of the engine")->check(CLI::Range(1u, 256u));

    FramesOptions frames;
    frames.jobs = cores;
    CLI::App* cmd_frames = app.add_subcommand("frames", "every frame as shown on screen, one PNG each, into a folder");
    cmd_frames->add_option("FILE", frames.file, "the animated PNG")->required();
    cmd_frames->add_option("-o,--output", frames.folder, "the folder to write (created when missing)")->required();
    cmd_frames->add_option("-j,--jobs", frames.jobs, "frames encoded at once (default: the number of cores)")->check(CLI::Range(1u, 256u));
    add_view_options(*cmd_frames, frames_view);

    BatchOptions batch;
    batch.jobs = cores;
    CLI::App* cmd_batch = app.add_subcommand("batch", "many samples from a list, FILE [TIME [LOOP]] or FILE @N (frame N) a line");
    cmd_batch->add_option("LIST", batch.list, "the list file (- for standard input)")->required();
    cmd_batch->add_option("-o,--output", batch.folder, "the folder for the pictures and batch-report.tsv")->required();
    cmd_batch->add_option("-j,--jobs", batch.jobs, "sampler runs at once (default: the number of cores)")->check(CLI::Range(1u, 256u));
    add_view_options(*cmd_batch, batch_view);
    // By the rule in the help below, "1/3" on a list of eight samples means the indexes 1, 4 and
    // 7.
    std::string batch_shard_text;
    CLI::Option* batch_shard_option =
        cmd_batch->add_option("--shard", batch_shard_text,
                              "only shard K of N (0 <= K < N): the samples whose index i has i mod N = K, i counting the "
                              "list's samples from 0 without blank and comment lines (the report's index, the pictures' "
                              "IIII); names and indexes stay the whole list's, and the report ends with a line naming "
                              "the shard for batch-merge")
            ->type_name("K/N");

    BatchMergeOptions merge;
    CLI::App* cmd_merge = app.add_subcommand(
        "batch-merge", "the folders of every shard of a list (batch --shard K/N) joined: the whole list's report and pictures");
    cmd_merge->add_option("DIR", merge.shards, "the shards' folders, each shard of the list once, in any order")->required();
    cmd_merge->add_option("-o,--output", merge.folder,
                          "the folder for batch-report.tsv and the pictures (created when missing; may be one of the shards')")
        ->required();
    cmd_merge->footer(
        "Every shard's report is checked first: all shards of one list (the same sha256 and number of samples), each "
        "once, none missing, none interrupted, every picture there. A refusal (status 65; 66 for a report or a picture that "
        "cannot be read, 73 for a shard still running) writes nothing. Then the pictures are copied into "
        "the output folder, and its batch-report.tsv is written: the report, byte for byte, of the list's run without "
        "--shard. Exit status: the status of the first failed sample in list order, as batch's.");

    ConvertOptions convert;
    CLI::App* cmd_convert =
        app.add_subcommand("convert", "the animation as an 8-bit RGBA APNG, the format the sampler takes");
    cmd_convert->footer(
        "The same frames with the same regions, delays, dispose and blend ops, and the acTL's loop count; "
        "the first frame's pixels are the IDAT image. A default image that is not part of the animation is "
        "not carried over (when the first frame does not cover the canvas, the IDAT holds a transparent "
        "canvas outside the animation); other chunks (text, colour space) are left out. The new file samples at every time and loop limit to the pictures "
        "and frame records of the original, and is checked by the engine before it is written; a refused "
        "file writes nothing.");
    // Positional arguments are filled in the order they are added, so IN has to be registered
    // before OUT; the other way round, the input and output names would change places.
    cmd_convert->add_option("IN", convert.file, "the animated PNG (- for standard input)")->required();
    cmd_convert->add_option("OUT", convert.output, "the APNG to write (- for standard output); never the input")->required();

    // One variable serves the flag on the app and the flag on each command. Only a flag that
    // occurs writes to it, so "--strict info a.png" and "info a.png --strict" give the same
    // result, and the one not used does not reset it. The quiet and verbose flags work alike.
    bool strict = false;
    app.add_flag("--strict", strict, "every command: only what the sampler takes (also after the command)");
    bool quiet_flag = false, verbose_flag = false;
    app.add_flag("-q,--quiet", quiet_flag, "no messages but errors, no progress bar (also after the command)");
    app.add_flag("-v,--verbose", verbose_flag, "also say each run of the sampler and the engine, with its time (also after the command)");
    for (CLI::App* c : {cmd_sample, cmd_info, cmd_sheet, cmd_frames, cmd_batch, cmd_convert}) {
        c->add_flag("--strict", strict,
                    "only what the sampler takes (8-bit RGBA without interlacing); refuse any other file with its reason");
        c->add_flag("-q,--quiet", quiet_flag, "no messages but errors, no progress bar");
        c->add_flag("-v,--verbose", verbose_flag, "also say each run of the sampler and the engine, with its time");
        // Options the command does not know are passed up to the app, so --sampler, --engine and
        // --timeout may also follow the command, as in "info a.png --timeout 5".
        c->fallthrough();
    }
    // batch-merge stands outside the loop because --strict has no meaning for it: its own help
    // does not list the flag, though fallthrough still lets the app accept it.
    cmd_merge->add_flag("-q,--quiet", quiet_flag, "no messages but errors");
    cmd_merge->add_flag("-v,--verbose", verbose_flag, "accepted as by the other commands");
    cmd_merge->fallthrough();

    // This overload of CLI11's parse takes the words last to first and consumes them from the
    // back: "sample a.png -t 2" is handed over as "2", "-t", "a.png", "sample".
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        // Help and version requests arrive as exceptions derived from ParseError, so their
        // handlers must stand before the one for ParseError; after it, asking for help would end
        // with the usage status. For them app.exit prints the text and returns 0.
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Called only to print the error; CLI11's own exit code is dropped so that every parse
        // error ends with the documented usage status.
        app.exit(e);
        return ex::USAGE;
    }

    int status = ex::OK;
    try {
        // Tested on the shared variables, so the pair is also caught when one flag stands before
        // the command and the other after it, as in "-q info a.png -v".
        if (quiet_flag && verbose_flag) throw Failure(ex::USAGE, "usage", "--quiet and --verbose: choose one");
        set_verbosity(quiet_flag ? Verbosity::Quiet : verbose_flag ? Verbosity::Verbose : Verbosity::Normal);
        // Runs for every command; those without --time just convert the default.
        sample.time = seconds_option(sample_time, "--time");
        // Asks whether the option occurred, not what it holds: "--loop 0" sets a limit of 0, while
        // leaving it out keeps sample.loop unset and the file's own count applies.
        if (sample_loop_option->count() > 0) sample.loop = sample_loop;
        if (info_loop_option->count() > 0) info.loop = info_loop;
        if (sample_frame_option->count() > 0) {
            sample.frame = parse_frame_number(sample_frame_text);
            if (!sample.frame)
                throw Failure(ex::USAGE, "usage", "--frame: '" + sample_frame_text + "' is not a frame number (0 for the first frame)");
        }
        // The tuples hold addresses, so assigning through view reaches the option structs although
        // the tuples are copies. Only the command given has its view worked out. This has to run
        // before the --cell test below, which reads sheet.view.
        for (auto [command, arguments, view] : {std::tuple{cmd_sample, &sample_view, &sample.view},
                                                std::tuple{cmd_sheet, &sheet_view, &sheet.view},
                                                std::tuple{cmd_frames, &frames_view, &frames.view},
                                                std::tuple{cmd_batch, &batch_view, &batch.view}})
            if (command->parsed()) *view = view_options(*arguments);
        if (batch_shard_option->count() > 0) batch.shard = parse_shard(batch_shard_text, "--shard");
        if (sheet_cell_option->count() > 0) {
            // Any of the three picture sizes conflicts with a cell size. Testing the finished view
            // covers them with one question.
            if (sheet.view.fit.any())
                throw Failure(ex::USAGE, "usage", "--cell sizes the cells, --fit, --width and --height the pictures: choose one");
            sheet.cell = parse_size(sheet_cell, "--cell");
        }
        // batch-merge reads reports and copies pictures: it runs neither the sampler nor the
        // engine. sample and batch need the sampler, and the engine only for a file it rejects;
        // the other commands need the engine alone.
        if (cmd_merge->parsed()) {
            status = run_batch_merge(merge);
            // This branch returns early and misses the call at the end of main, so it makes its
            // own.
            let_interrupt_end_the_process();
            return status;
        }
        // The lookup may hold no engine and carry the reason instead. sample and batch can go on
        // with that, and fail only when something needs the engine, as file_loop_count does for a
        // file's loop count.
        EngineLookup engine = look_up_engine(engine_option, timeout);
        if (engine.engine) engine.engine->set_strict(strict);
        if (cmd_sample->parsed() || cmd_batch->parsed()) {
            // Here, unlike in the version text, a sampler that cannot be found ends the run: the
            // Failure goes to the handler below.
            const Sampler sampler(locate_sampler(sampler_option), timeout, engine);
            status = cmd_sample->parsed() ? run_sample(sampler, sample) : run_batch(sampler, batch);
        } else {
            engine.get();
            // The last branch needs no test: the parser guarantees one command, and all but frames
            // have been asked for by then. A new command needs its own branch before it, or it
            // would run as frames.
            if (cmd_info->parsed()) status = run_info(engine, info);
            else if (cmd_sheet->parsed()) status = run_sheet(engine, sheet);
            else if (cmd_convert->parsed()) status = run_convert(engine, convert);
            else status = run_frames(engine, frames);
        }
    } catch (const Failure& f) {
        // A sampler run ended by an interrupt to the whole process group is no failure to report.
        let_interrupt_end_the_process();
        fprintf(stderr, "apng-sample: %s\n", f.what());
        status = f.status;
    } catch (const std::bad_alloc&) {
        // The message is a plain literal, so no string has to be built once memory has run out.
        fprintf(stderr, "apng-sample: out of memory\n");
        status = ex::SOFTWARE;
    }
    // Reached after success and after a reported failure alike, so that an interrupt that came
    // during the run decides how the process ends, ahead of the status.
    let_interrupt_end_the_process();
    return status;
}

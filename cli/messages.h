// How much the companion says on its own: -q only errors, -v also each run of the sampler and
// the engine with its time. Lines on standard error are written whole, under one lock, so that
// runs in parallel and the progress bar do not mix.
#pragma once

#include <string>

enum class Verbosity { Quiet, Normal, Verbose };
void set_verbosity(Verbosity v);
bool quiet();
bool verbose();

// A line on standard error ("apng-sample: " and the text), clearing the progress bar first
// and drawing it again after.
void say(const std::string& line);
// -v: "ran the sampler PATH: 0.012 s, exit status 0".
void note_run(const std::string& what);

// The command-line options for outputs meant for viewing, shared by sample, frames, sheet
// and batch: --fit, --width, --height, --enlarge and --background.
#pragma once

#include <string>

#include "cli/view.h"

namespace CLI {
class App;
class Option;
}

// The options as written, read into ViewOptions once the command line is parsed.
struct ViewArguments {
    std::string fit, width, height, background = "transparent";
    bool enlarge = false;
    // The options themselves, to tell an empty value from none.
    const CLI::Option *fit_option = nullptr, *width_option = nullptr, *height_option = nullptr;
};

// Adds the options to the command; --fit excludes --width and --height.
void add_view_options(CLI::App& command, ViewArguments& arguments);
// Throws Failure(USAGE) for a bad size or background, naming the option.
ViewOptions view_options(const ViewArguments& arguments);

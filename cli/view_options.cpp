/*
 * Declares the viewing options on a command and later turns their texts into ViewOptions.
 * add_view_options runs before the command line is parsed, view_options after it, and both share
 * one ViewArguments.
 */
#include "cli/view_options.h"

#include <CLI/CLI.hpp>

// The parser keeps references to the members of a and fills them while parsing, so a must stay
// alive and in place until then.
void add_view_options(CLI::App& c, ViewArguments& a) {
    CLI::Option* fit = c.add_option("--fit", a.fit,
                                    "make the picture fit in W x H pixels, keeping its aspect ratio; never larger "
                                    "unless --enlarge")
                           ->type_name("WxH");
    CLI::Option* width = c.add_option("--width", a.width,
                                      "make the picture W pixels wide, the height in proportion; with --height, fit in "
                                      "both; never larger unless --enlarge")
                             ->type_name("W");
    CLI::Option* height = c.add_option("--height", a.height,
                                       "make the picture H pixels high, the width in proportion; never larger unless --enlarge")
                              ->type_name("H");
    // Width and height do not exclude each other, so together they form a box.
    fit->excludes(width)->excludes(height);
    a.fit_option = fit;
    a.width_option = width;
    a.height_option = height;
    c.add_flag("--enlarge", a.enlarge, "let --fit, --width and --height (and a sheet's --cell) make a picture larger");
    c.add_option("--background", a.background,
                 "put the picture on a background: #rrggbb, #rrggbbaa, white, black, grey, checker (a grey "
                 "checkerboard) or transparent (the default)")
        ->type_name("COLOR|checker");
}

ViewOptions view_options(const ViewArguments& a) {
    ViewOptions o;
    // The count decides, not the text: an explicit empty value still goes to parse_size instead of
    // passing for an absent option.
    if (a.fit_option && a.fit_option->count() > 0) {
        const PictureSize box = parse_size(a.fit, "--fit");
        o.fit.width = box.width;
        o.fit.height = box.height;
    }
    // A side that was not given keeps the FitBox default.
    if (a.width_option && a.width_option->count() > 0) o.fit.width = parse_side(a.width, "--width");
    if (a.height_option && a.height_option->count() > 0) o.fit.height = parse_side(a.height, "--height");
    o.fit.enlarge = a.enlarge;
    // Without the option, the text is the default "transparent", which takes the same path.
    o.background = parse_background(a.background, "--background");
    return o;
}

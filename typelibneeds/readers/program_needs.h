// What a Python or JavaScript (gjs) program needs of GObject Introspection, read
// from its tokens as the language reads them: never from text inside comments or
// strings, and never by running it.
#pragma once

#include "program_suffix.h"

#include <string>
#include <string_view>
#include <vector>

// A namespace, at a version or at any (an empty version).
struct need_choice {
    std::string name;
    std::string version;
    bool operator==(const need_choice &) const = default;
};

// What decided whether a need is required.
enum class need_reason {
    required,        // nothing lets the program go on without it
    handler_goes_on, // a handler takes its failure and goes on (at reason_line)
    check_symbol,    // a load under if (checkSymbol(...)) (at reason_line)
    plugins,         // its file is a plugin (--plugins)
    module_in_try, // its file is a module loaded in a try that goes on (at reason_file:reason_line)
    enumerate_versions, // a load under if ...enumerate_versions('NS') (at reason_line)
    suppressed,         // a load under with contextlib.suppress(...) (at reason_line)
    fallback,           // loaded only by the handler of a fallback (at reason_line)
    branches,           // one version a branch of an if not decided (at reason_line)
};

// One need of a file: one choice, or alternatives that each satisfy it, the
// program's preferred one first.
struct program_need {
    std::vector<need_choice> choices;
    bool optional;    // the program goes on when it fails
    int line;         // where it was met: its first load, else the line that gave its version
    const char *form; // how: "gi.require_version", "from gi.repository import", ...
    need_reason reason = need_reason::required;
    int reason_line = 0;
    std::string reason_file;
    // A required one: the error class that leaves the file where it fails, which
    // a file that loads this one may take; empty where the program exits.
    std::string escapes;
    // Its choices are what the run's other files state: the file names no version.
    bool from_the_run = false;
    // Set by the generator, which reads the typelibs: the typelib ("Gtk-3.0") of a
    // versioned need of the same file whose dependencies fix the version of this one,
    // which names none; or, where it stays without one, a typelib of such a need
    // that is not installed and so could not tell.
    std::string version_through;
    std::string version_unfixed;
    // The line that gave its version, where that is not line; 0.
    int version_line = 0;
    // Where the version is one that a host running the file loads: the host's file
    // (and line) that states version_through.
    std::string version_host = {};
};

// The rule that decided the need, as -v tells it: "required", "optional: the
// handler at line 7 goes on", ...
std::string reason_text(const program_need &need);

struct program_reading {
    std::vector<program_need> needs; // the required ones in the order first met, then
                                     // the optional ones
    // The first place that the reader could not follow (a string that does not
    // end, say): empty when there was none. It read on from resumed_line.
    std::string trouble;
    int trouble_line = 0;
    int resumed_line = 0;
    // Versions that the file states and that are no need of their own (gjs's
    // imports.gi.versions), for the run's other files; optional ones behind '?'.
    std::vector<program_need> stated_versions;
    // The hosts that run the file (indices as program_source::host gives them):
    // its own, and those of every file that loads it, as far as loads reach.
    std::vector<int> hosts;
};

// The language of a file by its name, or by a first line "#!" that names python
// or gjs; false for any other file.
bool program_language_of(std::string_view path, std::string_view head, program_language &language);

// A script of a run: its name in messages (a path, or FILE:/resource/path), the
// path that its modules are matched by, and its text.
struct program_source {
    std::string name;
    std::string module_path;
    program_language language;
    std::string_view text;
    // The program that runs it as an entry point, which loaded typelibs before it (a
    // gnome-shell extension's extension.js runs in the shell); -1: none.
    int host = -1;
    // An executable file whose first line is "#!": a program of its own, which no
    // host runs (a plugin's module may keep a "#!" line and not be executable).
    bool launched = false;
};

// Reads the scripts of one run (one package) and decides their needs: each file
// alone, then across files, where a module is loaded only inside tries that go
// on without it, and where a file matches a --plugins pattern (a shell pattern
// matched against the whole name, '*' crossing '/'). A need that names no
// version takes what the run states for its namespace, where it states one
// thing. Each file learns the hosts that run it. The answer is final: a printer
// formats it, and prints a line once (an optional need whose line, in the
// printer's format, a required one already gives is not printed again).
std::vector<program_reading> read_programs(const std::vector<program_source> &sources,
                                           const std::vector<std::string> &plugins);

// A run of one source; no NUL is needed at its end.
program_reading read_program(std::string_view source, program_language language);

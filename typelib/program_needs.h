// What a Python or JavaScript (gjs) program needs of GObject Introspection, read
// from its tokens as the language reads them: never from text inside comments or
// strings, and never by running it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class program_language { python, javascript };

// A namespace, at a version or at any (an empty version).
struct need_choice {
    std::string name;
    std::string version;
    bool operator==(const need_choice &) const = default;
};

// One need of a file: one choice, or alternatives that each satisfy it, the
// program's preferred one first.
struct program_need {
    std::vector<need_choice> choices;
    bool optional;    // the program goes on when it fails
    int line;         // where it was met: the line that gave its version, if one did
    const char *form; // how: "gi.require_version", "from gi.repository import", ...
};

struct program_reading {
    std::vector<program_need> needs; // the required ones in the order first met, then
                                     // the optional ones
    // The first place that the reader could not follow (a string that does not
    // end, say): empty when there was none. It read on from resumed_line.
    std::string trouble;
    int trouble_line = 0;
    int resumed_line = 0;
};

// The language of a file by its name, or by a first line "#!" that names python
// or gjs; false for any other file.
bool program_language_of(std::string_view path, std::string_view head, program_language &language);

// Reads the source; no NUL is needed at its end.
program_reading read_program(std::string_view source, program_language language);

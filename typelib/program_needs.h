// What a Python or JavaScript (gjs) program needs of GObject Introspection, read
// from its tokens as the language reads them: never from text inside comments or
// strings, and never by running it.
#pragma once

#include <glib.h>

enum class program_language { python, javascript };

// One need of a file, once per namespace and version.
struct program_need {
    gchar *name;      // the namespace
    gchar *version;   // nullptr where the file names none
    bool optional;    // met only inside a try whose handler takes its failure
    int line;         // where it was met: the line that gave its version, if one did
    const char *form; // how: "gi.require_version", "from gi.repository import", ...
};

struct program_reading {
    GArray *needs;    // program_need: the required ones in the order first met, then
                      // the optional ones
    gchar *stopped;   // why the file could not be followed to its end; nullptr
    int stopped_line; // where
};

// The language of a file by its name, or by a first line "#!" that names python
// or gjs; false for any other file.
bool program_language_of(const gchar *path, const char *head, gsize head_size,
                         program_language &language);

// Reads the source (size bytes, no NUL needed at its end).
program_reading read_program(const char *source, gsize size, program_language language);
void free_program_reading(program_reading &reading);

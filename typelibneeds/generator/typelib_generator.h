// typelibneeds as a packagers' dependency generator: what each typelib file
// provides and what it requires, and what each Python or JavaScript program
// requires and recommends, one dependency per line, in rpm's forms or a
// template's, for any number of files in one run.
#pragma once

#include <glib.h>

struct generator_request {
    bool provides;       // the typelib's own namespace and version
    bool requirements;   // --requires: a typelib's direct dependencies; a program's required needs
    bool print_shlibs;   // with requirements: its shared libraries too
    bool multifile;      // ";FILE" before each file's lines
    const gchar *format; // the typelib line; nullptr for rpm's "typelib(%n) = %v"
    int isa_bits;        // 64: rpm's "lib.so()(64bit)"; 32: "lib.so"
    bool stop_rpmbuild;  // a file not answered also gets a line that rpm rejects
    bool recommends;     // a program's optional needs
    bool verbose;        // where each need of a program came from, on standard error
    gchar **plugins;     // patterns of files whose needs are recommended; nullptr: none
    // "PATTERN=FILE": entry points that a host runs, and a file of the host; nullptr: none
    gchar **hosts;
    bool answered; // --answered: only the names of the files that it would answer
};

// Answers each of files (NULL-terminated), or, when there are none, each name
// read from standard input, one per line. A file that cannot be answered is
// reported on standard error and the others are still answered. A symbolic link
// is answered for nothing: its target is a file of its own. Returns the exit
// status: 0, or 1 when some file failed or the template is not sound.
int generate_dependencies(const generator_request &request, gchar **files);

// The generator is a module of its own, which typelibneeds loads only to generate
// (answering a namespace then loads neither the C++ runtime nor libelf): this is
// the name of its entry, which calls generate_dependencies.
#define TYPELIBNEEDS_GENERATOR_ENTRY "typelibneeds_generate"
using generator_entry = int (*)(const generator_request *request, gchar **files);

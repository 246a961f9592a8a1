// For each program file named on standard input, one per line, what the readers
// find in it before any decision: "FILE<TAB>namespaces<TAB>NS=VERSION pairs", each
// list sorted and space-separated. The parsers of the languages print the same
// (tests/typelibneeds/oracle), so that the two can be compared file by file.
//
// With --needs, what each file needs once decided, the file alone: "FILE<TAB>needs
// <TAB>trouble", needs in the order listed, "NS=V", alternatives joined by '|', an
// optional one behind '?'; trouble as "what:line", empty for none.
#include "program_needs.h"
#include "program_reader.h"
#include "rendered_needs.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>

namespace {

std::string rendered(const program_reading &reading)
{
    std::string out = rendered_needs(reading) + "\t";
    if (!reading.trouble.empty())
        out += reading.trouble + ":" + std::to_string(reading.trouble_line);
    return out;
}

std::string events(const std::string &source, program_language language)
{
    source_reading reading;
    if (language == program_language::python)
        read_python_source(source, reading);
    else
        read_javascript_source(source, reading);
    std::set<std::string> names;
    std::set<std::string> versions;
    for (const need_event &e : reading.events) {
        names.insert(std::string(e.name));
        if (e.version.data())
            versions.insert(std::string(e.name) + "=" + std::string(e.version));
    }
    std::string line;
    for (const std::string &name : names)
        line += (line.empty() ? "" : " ") + name;
    line += "\t";
    bool first = true;
    for (const std::string &version : versions) {
        line += (first ? "" : " ") + version;
        first = false;
    }
    return line;
}

} // namespace

int main(int argc, char **argv)
{
    const bool needs = argc > 1 && std::strcmp(argv[1], "--needs") == 0;
    std::string path;
    while (std::getline(std::cin, path)) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::cerr << "program_events: " << path << ": cannot be read\n";
            return 2;
        }
        const std::string source((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
        program_language language = program_language::python;
        if (!program_language_of(path, source.substr(0, 256), language)) {
            std::cerr << "program_events: " << path << ": no program\n";
            return 2;
        }
        std::cout << path << "\t"
                  << (needs ? rendered(read_program(source, language)) : events(source, language))
                  << "\n";
    }
    return 0;
}

// For each program file named on standard input, one per line, what the readers
// find in it before any decision: "FILE<TAB>namespaces<TAB>NS=VERSION pairs", each
// list sorted and space-separated. The parsers of the languages print the same
// (tests/oracle), so that the two can be compared file by file.
#include "program_needs.h"
#include "program_reader.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>

int main()
{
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
        std::string line = path + "\t";
        for (const std::string &name : names)
            line += (line.back() == '\t' ? "" : " ") + name;
        line += "\t";
        for (const std::string &version : versions)
            line += (line.back() == '\t' ? "" : " ") + version;
        std::cout << line << "\n";
    }
    return 0;
}

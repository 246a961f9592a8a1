// What the Python and JavaScript readers share: the events they emit, the try
// statements that guard them, and the routine that settles which of those a
// program survives. Each reader tokenizes its language; the decision of what the
// events add up to is made once, in program_needs.cpp.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// A need as the file states it, before the file's needs are decided.
struct need_event {
    std::string_view name;
    std::string_view version; // data() == nullptr: none stated
    int line;
    const char *form;
    bool states_version;  // fails with Python's ValueError, not ImportError
    bool optional;        // the program goes on when it fails
    int guard;            // the try whose handlers take its failure first; -1: none
    int frame;            // the handler it is directly in (an index into handlers); -1
    std::uint32_t group;  // 0, or the id that its alternatives share
};

// How a handler's body ends: whether the program goes on after it.
enum class handler_end { goes_on, rethrows, exits };

struct try_handler {
    bool takes_import;  // takes a failed import (ImportError and its kin)
    bool takes_version; // takes a failed require_version (ValueError)
    handler_end end;
};

struct try_statement {
    int parent;                   // the try that takes what escapes this one; -1: none
    std::vector<int> handlers;    // indices into handlers, in the order written
};

struct source_reading {
    std::vector<need_event> events;
    std::vector<try_statement> tries;
    std::vector<try_handler> handlers;
    const char *trouble = nullptr;
    int trouble_line = 0;
    int resumed_line = 0;
};

// Notes the first place that a reader could not follow, and where it read on.
void note_trouble(source_reading &reading, const char *what, int line, int resumed_line);

// Adds an event when name could be a namespace and version (where given) a
// version; anything else is no need, and never reaches a dependency line.
void add_need_event(source_reading &reading, std::string_view name, const char *version,
                    std::size_t version_size, int line, const char *form, bool states_version,
                    int guard, int frame, bool optional = false);

// Marks each event optional where a handler takes its failure and the program
// goes on, and joins a version that a try states with the other version that its
// handler states instead, as alternatives.
void settle_guarded_events(source_reading &reading);

// Python and JavaScript sources, tokenized as the languages do.
void read_python_source(std::string_view source, source_reading &reading);
void read_javascript_source(std::string_view source, source_reading &reading);

inline bool is_name_byte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '$' || c >= 0x80;
}

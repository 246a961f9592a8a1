// Which files are programs by their names: Python's .py and .pyw, gjs's .js and
// .mjs. The namespace lister, the generator and the readers all ask here.
#pragma once

#include <array>
#include <string_view>

enum class program_language { python, javascript };

struct program_suffix {
    std::string_view suffix;
    program_language language;
};

inline constexpr std::array<program_suffix, 4> program_suffixes{
    {{".py", program_language::python},
     {".pyw", program_language::python},
     {".js", program_language::javascript},
     {".mjs", program_language::javascript}}};

// The suffix of a program's name that path ends with, and its language; empty
// for none.
inline std::string_view program_suffix_of(std::string_view path, program_language &language)
{
    for (const program_suffix &known : program_suffixes) {
        if (path.ends_with(known.suffix)) {
            language = known.language;
            return known.suffix;
        }
    }
    return {};
}

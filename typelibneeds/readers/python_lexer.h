// The Python lexer, apart from the reader of its tokens: the reader asks it for
// one logical line at a time, so that a file's tokens are never held at once.
#pragma once

#include "program_reader.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace python {

// Tokens [first, end) and the indentation of their first line.
struct logical_line {
    std::size_t first;
    std::size_t end;
    int indent;
};

struct lexer {
    std::string_view text;
    std::size_t pos;
    int line;
    int depth;                  // open brackets: a logical line goes on past a line's end
    std::vector<token> &tokens; // the logical line being read
    source_reading &reading;
    bool in_line = false;             // a logical line has started and not ended
    bool names_gi = false;            // the name gi, or a string that starts "gi.", met
    bool names_import_module = false; // in the logical line being read
    bool abandoned = false;           // strings nested too deep: the outermost is dropped
    bool keeps_strings = true;        // false while a line is skimmed
};

// Reads the next logical line that holds a token into lex.tokens; false at the
// text's end. Its tokens are numbered from 0.
bool lex_line(lexer &lex, logical_line &line);

// The first reading of a text that names neither gi nor import_module: reads
// the next line that it takes (import, from, class) as lex_line does; the lines
// before it are passed over as the lexer reads them, keeping no token, since
// their names cannot matter. False at the text's end.
bool skim_lines(lexer &lex, logical_line &line);

// Whether name (two bytes or more) stands in the text as a word of its own,
// anywhere: in code, strings or comments. The places where its first two bytes
// stand are found 16 at a time.
bool names_anywhere(std::string_view text, std::string_view name);

} // namespace python

// The JavaScript lexer, apart from the reader of its tokens (as acorn keeps its
// tokenizer and token contexts apart from its parser): the reader asks it for
// tokens a batch at a time, and holds only the ones it still looks at.
#pragma once

#include "program_reader.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace javascript {

// What a token is to the choice between a regular expression and a division.
enum class tt : unsigned char {
    eof, // nothing before: the start of the input
    name,
    value, // a number, a string, a template's end, a regular expression
    keyword,
    keyword_before_expr, // case, default, do, throw, new, extends, in, instanceof, ...
    kw_return,
    kw_else,
    kw_if_for_while_with,
    kw_function,
    kw_class,
    kw_var_const,
    kw_catch,
    brace_l,
    brace_r,
    paren_l,
    paren_r,
    bracket_l,
    bracket_r,
    semi,
    colon,
    dot,
    arrow,
    star,
    inc_dec,
    back_quote,
    dollar_brace_l,
    op_before_expr, // every other operator: , ? = += + ! ~ && ...
    op_other,       // ?. and a private #name
};

enum class context_kind : unsigned char {
    b_stat,
    b_expr,
    b_tmpl,
    p_stat,
    p_expr,
    q_tmpl,
    f_stat,
    f_expr,
};

struct context {
    context_kind kind;
    bool generator = false; // a function*; a method's parameters: of a *m()
    bool async = false;     // an async function; a method's parameters: of an async m()
    bool of_class = false;  // pushed by class, not function
    bool method = false;    // a '(' of a method's parameters
};

struct lexer {
    std::string_view text;
    bool module; // module code: no HTML-like comments
    std::size_t pos = 0;
    int line = 1;
    // The tokens not yet read, and a few before them (the last two are looked at
    // here: `do {`, `static {`, `async function`).
    std::vector<token> &tokens;
    source_reading &reading;
    bool expr_allowed = true;
    tt previous = tt::eof;
    bool line_break = true; // a line terminator since the last token (or none yet)
    std::vector<context> contexts{{context_kind::b_stat}};
    tt before_async = tt::eof;     // with an async name last: the token before it
    bool async_line_break = false; // and whether a line break stood before it
    bool module_statement = false; // an import or export declaration met
    // The ')' just read closed a method's parameters: its '{' opens a function.
    bool method_params_closed = false;
    bool method_async = false;
    bool method_generator = false;
    bool stopped = false; // nested deeper than any program: read no further
};

// Code nested deeper than this (brackets, templates, functions) is no program
// that an interpreter loads; the reading stops there rather than grow with it.
constexpr std::size_t deepest_nesting = 100000;

void stop_reading(lexer &lex, int line);

// Where the code starts: after a #! line or a byte-order mark.
void start_lexing(lexer &lex);

// Reads on until more than held tokens are in lex.tokens or the text ends: the
// lexer runs in a loop of its own, a call for each batch that the reader asks.
void lex_until(lexer &lex, std::size_t held);

// Module code (a file with import or export declarations) has no HTML-like
// comments: where the file holds what would be one, whether it is a module is
// learnt first.
bool is_module_with_html_comments(std::string_view source);

} // namespace javascript

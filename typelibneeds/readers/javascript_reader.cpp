// JavaScript (gjs) sources, tokenized as acorn does: whether a '/' starts a
// regular expression follows acorn's stack of token contexts (blocks and object
// braces, statement and expression parentheses, function and class bodies,
// templates) and each token's own flag of whether an expression may follow it,
// with the few places where acorn's parser decides otherwise (a prefix ++ or a
// block after a line break, await in an async function, a class's static block).
// Then read for gi's imports and the try statements that guard them.
#include "program_reader.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t no_match = static_cast<std::size_t>(-1);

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

bool before_expr(tt type)
{
    switch (type) {
    case tt::keyword_before_expr:
    case tt::kw_return:
    case tt::kw_else:
    case tt::brace_l:
    case tt::paren_l:
    case tt::bracket_l:
    case tt::semi:
    case tt::colon:
    case tt::arrow:
    case tt::star:
    case tt::dollar_brace_l:
    case tt::op_before_expr:
        return true;
    default:
        return false;
    }
}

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
    bool generator = false; // a function*
    bool async = false;     // an async function
    bool of_class = false;  // pushed by class, not function
};

bool is_expr(const context &c)
{
    return c.kind == context_kind::b_expr || c.kind == context_kind::p_expr ||
           c.kind == context_kind::q_tmpl || c.kind == context_kind::f_expr;
}

bool is_function(const context &c)
{
    return c.kind == context_kind::f_stat || c.kind == context_kind::f_expr;
}

struct lexer {
    std::string_view s;
    bool module; // module code: no HTML-like comments
    std::size_t pos = 0;
    int line = 1;
    std::vector<token> &tokens;
    source_reading &reading;
    bool expr_allowed = true;
    tt previous = tt::eof;
    bool line_break = true; // a line terminator since the last token (or none yet)
    std::vector<context> contexts{{context_kind::b_stat}};
    tt before_async = tt::eof;     // with an async name last: the token before it
    bool async_line_break = false; // and whether a line break stood before it
    bool module_statement = false; // an import or export declaration met
};

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words)
{
    for (const std::string_view w : words) {
        if (word == w)
            return true;
    }
    return false;
}

tt keyword_type(std::string_view word)
{
    // Every keyword is 2 to 10 lower-case letters, from "break" to "with".
    if (word.size() < 2 || word.size() > 10 || word[0] < 'b' || word[0] > 'w')
        return tt::name;
    if (word == "return")
        return tt::kw_return;
    if (word == "else")
        return tt::kw_else;
    if (word == "function")
        return tt::kw_function;
    if (word == "class")
        return tt::kw_class;
    if (word == "catch")
        return tt::kw_catch;
    if (is_one_of(word, {"if", "for", "while", "with"}))
        return tt::kw_if_for_while_with;
    if (is_one_of(word, {"var", "const"}))
        return tt::kw_var_const;
    if (is_one_of(word, {"case", "default", "do", "throw", "new", "extends", "in", "instanceof",
                         "typeof", "void", "delete"}))
        return tt::keyword_before_expr;
    if (is_one_of(word, {"break", "continue", "debugger", "finally", "switch", "try", "this",
                         "super", "export", "import", "null", "true", "false"}))
        return tt::keyword;
    return tt::name;
}

const context &current(const lexer &x)
{
    return x.contexts.back();
}

bool in_generator(const lexer &x)
{
    for (std::size_t k = x.contexts.size(); k-- > 1;) {
        if (is_function(x.contexts[k]))
            return x.contexts[k].generator;
    }
    return false;
}

// await is an operator at the top level (gjs and acorn allow it there) and in
// an async function; a name in any other function.
bool await_is_operator(const lexer &x)
{
    for (std::size_t k = x.contexts.size(); k-- > 1;) {
        if (is_function(x.contexts[k]))
            return x.contexts[k].async;
    }
    return true;
}

// Whether a '{' here opens a block, as acorn's braceIsBlock decides it; and a
// '{' after a line break that ends a statement opens one, as the parser reads it.
bool brace_is_block(const lexer &x)
{
    const context &parent = current(x);
    if (is_function(parent))
        return true;
    const tt prev = x.previous;
    if (prev == tt::colon &&
        (parent.kind == context_kind::b_stat || parent.kind == context_kind::b_expr))
        return parent.kind == context_kind::b_stat;
    if (prev == tt::kw_return || (prev == tt::name && x.expr_allowed))
        return x.line_break;
    // After a block's '}', or do, a '{' stands where a statement does (the parser
    // reads it so, whatever the tokenizer would).
    if (prev == tt::kw_else || prev == tt::semi || prev == tt::eof || prev == tt::paren_r ||
        prev == tt::arrow || prev == tt::brace_r ||
        (prev == tt::keyword_before_expr && x.tokens.back().text == "do"))
        return true;
    if (prev == tt::brace_l)
        return parent.kind == context_kind::b_stat;
    if (x.line_break && !x.expr_allowed)
        return true;
    if (prev == tt::kw_var_const || prev == tt::name)
        return false;
    return !x.expr_allowed;
}

// A class's static block: "static {" in a class body.
bool opens_static_block(const lexer &x)
{
    if (x.tokens.empty() || x.previous != tt::name || x.tokens.back().text != "static" ||
        x.contexts.size() < 2)
        return false;
    const context &body = x.contexts.back();
    const context &owner = x.contexts[x.contexts.size() - 2];
    return body.kind == context_kind::b_stat && is_function(owner) && owner.of_class;
}

void push(lexer &x, token_kind kind, std::string_view text, int line, bool block = false)
{
    x.tokens.push_back({text, line, kind, block});
    x.line_break = false;
}

// The token of type just read updates the contexts and whether an expression may
// follow, as acorn's updateContext does.
void update_context(lexer &x, tt type, std::string_view word = {}, bool break_before = false)
{
    const tt prev = x.previous;
    x.previous = type;
    if ((type == tt::kw_function || type == tt::kw_class || type == tt::keyword ||
         type == tt::keyword_before_expr || type == tt::kw_return || type == tt::kw_else ||
         type == tt::kw_if_for_while_with || type == tt::kw_var_const || type == tt::kw_catch) &&
        prev == tt::dot) {
        x.expr_allowed = false;
        return;
    }
    switch (type) {
    case tt::kw_function:
    case tt::kw_class: {
        // After async, the function stands where async stands.
        const bool async = prev == tt::name && x.tokens.size() >= 2 &&
                           x.tokens[x.tokens.size() - 2].text == "async" && !break_before;
        const tt before = async ? x.before_async : prev;
        const bool break_before_it = async ? x.async_line_break : break_before;
        const context_kind cur = current(x).kind;
        const bool expression =
            before_expr(before) && before != tt::kw_else &&
            !(before == tt::semi && cur != context_kind::p_stat) &&
            !(before == tt::kw_return && break_before_it) &&
            !((before == tt::colon || before == tt::brace_l) && cur == context_kind::b_stat);
        x.contexts.push_back({expression ? context_kind::f_expr : context_kind::f_stat, false,
                              async && type == tt::kw_function, type == tt::kw_class});
        x.expr_allowed = false;
        return;
    }
    case tt::star:
        if (prev == tt::kw_function)
            x.contexts.back().generator = true;
        x.expr_allowed = true;
        return;
    case tt::name:
        x.expr_allowed = prev != tt::dot && ((word == "of" && !x.expr_allowed) ||
                                             (word == "yield" && in_generator(x)) ||
                                             (word == "await" && await_is_operator(x)));
        return;
    case tt::inc_dec:
        // After a line break a ++ is a prefix one: the statement before has ended.
        x.expr_allowed = x.expr_allowed || break_before;
        return;
    default:
        x.expr_allowed = before_expr(type);
        return;
    }
}

// A '}' or ')': the context it closes.
void close_context(lexer &x, bool &block)
{
    block = false;
    if (x.contexts.size() == 1) {
        x.expr_allowed = true;
        block = true;
        return;
    }
    context out = x.contexts.back();
    x.contexts.pop_back();
    block = out.kind == context_kind::b_stat;
    if (out.kind == context_kind::b_stat && is_function(current(x))) {
        out = x.contexts.back();
        x.contexts.pop_back();
    }
    x.expr_allowed = !is_expr(out);
}

// The code point of the UTF-8 sequence at pos and its length (1 for a byte that
// starts none).
char32_t code_point(std::string_view s, std::size_t pos, std::size_t &length)
{
    const auto b = static_cast<unsigned char>(s[pos]);
    length = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
    if (length == 1 || pos + length > s.size())
        return length = 1, b;
    char32_t c = b & (0x3fu >> (length - 1));
    for (std::size_t k = 1; k < length; ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3fu);
    return c;
}

// JavaScript's white space and line terminators beyond ASCII.
bool is_unicode_space(char32_t c)
{
    return c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x202f || c == 0x205f ||
           c == 0x3000 || c == 0xfeff;
}

bool is_unicode_line_break(char32_t c)
{
    return c == 0x2028 || c == 0x2029;
}

// The length of a line terminator at pos: \n, \r\n, \r, U+2028, U+2029; 0.
std::size_t line_break_at(std::string_view s, std::size_t pos)
{
    if (const std::size_t nl = line_end_at(s, pos))
        return nl;
    if (pos + 2 < s.size() && s[pos] == '\xe2' && s[pos + 1] == '\x80' &&
        (s[pos + 2] == '\xa8' || s[pos + 2] == '\xa9'))
        return 3;
    return 0;
}

// Where a // comment that starts at pos ends.
std::size_t comment_end(std::string_view s, std::size_t pos)
{
    while (pos < s.size() && line_break_at(s, pos) == 0)
        ++pos;
    return pos;
}

void lex_string(lexer &x)
{
    const char quote = x.s[x.pos];
    const int line = x.line;
    const std::size_t start = ++x.pos;
    while (x.pos < x.s.size()) {
        const char c = x.s[x.pos];
        if (c == '\\') {
            skip_escape(x.s, x.pos, x.line);
        } else if (c == quote) {
            push(x, token_kind::string, x.s.substr(start, x.pos - start), line);
            ++x.pos;
            update_context(x, tt::value);
            return;
        } else if (c == '\n' || c == '\r') {
            break;
        } else {
            ++x.pos;
        }
    }
    note_trouble(x.reading, "a string that does not end", line, line + 1);
    x.pos = end_of_line(x.s, x.pos);
}

// Template text from pos (after "`" or the "}" of a substitution) up to its end
// or its next "${". A template without substitutions is a string.
void lex_template_text(lexer &x, bool whole)
{
    const int line = x.line;
    const std::size_t start = x.pos;
    while (x.pos < x.s.size()) {
        const char c = x.s[x.pos];
        if (c == '\\') {
            skip_escape(x.s, x.pos, x.line);
        } else if (c == '`') {
            push(x, whole ? token_kind::string : token_kind::value,
                 x.s.substr(start, x.pos - start), line);
            ++x.pos;
            x.contexts.pop_back(); // the template's
            x.previous = tt::back_quote;
            x.expr_allowed = false;
            return;
        } else if (c == '$' && x.pos + 1 < x.s.size() && x.s[x.pos + 1] == '{') {
            push(x, token_kind::value, {}, line);
            x.pos += 2;
            x.contexts.push_back({context_kind::b_tmpl});
            x.previous = tt::dollar_brace_l;
            x.expr_allowed = true;
            return;
        } else if (const std::size_t nl = line_end_at(x.s, x.pos)) {
            x.pos += nl;
            ++x.line;
        } else {
            ++x.pos;
        }
    }
    note_trouble(x.reading, "a template literal that does not end", line, line + 1);
    x.pos = end_of_line(x.s, start);
    x.line = line;
    x.contexts.pop_back();
    x.expr_allowed = true;
}

void lex_regex(lexer &x)
{
    const int line = x.line;
    bool in_class = false;
    for (++x.pos; x.pos < x.s.size(); ++x.pos) {
        const char c = x.s[x.pos];
        if (line_break_at(x.s, x.pos) != 0)
            break;
        if (c == '\\' && x.pos + 1 < x.s.size() && line_break_at(x.s, x.pos + 1) == 0) {
            ++x.pos;
        } else if (c == '[') {
            in_class = true;
        } else if (c == ']') {
            in_class = false;
        } else if (c == '/' && !in_class) {
            ++x.pos;
            while (x.pos < x.s.size() &&
                   javascript_name_byte(static_cast<unsigned char>(x.s[x.pos])))
                ++x.pos;
            push(x, token_kind::value, {}, line);
            update_context(x, tt::value);
            return;
        }
    }
    note_trouble(x.reading, "a regular expression that does not end", line, line + 1);
    x.pos = end_of_line(x.s, x.pos);
}

// The operators, longest first, that are more than one character.
constexpr std::string_view long_operators[] = {
    ">>>=", "...", "===", "!==", "**=", "<<=", ">>=", ">>>", "&&=", "||=", "?\?=",
    "=>",   "==",  "!=",  "<=",  ">=",  "&&",  "||",  "??",  "?.",  "++",  "--",
    "+=",   "-=",  "*=",  "/=",  "%=",  "&=",  "|=",  "^=",  "**",  "<<",  ">>",
};

// The bytes that some operator of two or more bytes starts with.
constexpr std::array<bool, 256> starts_long_operator = [] {
    std::array<bool, 256> table{};
    for (const std::string_view op : long_operators)
        table[static_cast<unsigned char>(op[0])] = true;
    return table;
}();

// A '{', '}', '(' or ')', which open and close contexts; false for another byte.
bool lex_bracket(lexer &x, char c, std::string_view text, int line)
{
    switch (c) {
    case '{': {
        const bool is_block = opens_static_block(x) || brace_is_block(x);
        x.contexts.push_back({is_block ? context_kind::b_stat : context_kind::b_expr});
        push(x, token_kind::op, text, line, is_block);
        ++x.pos;
        x.previous = tt::brace_l;
        x.expr_allowed = true;
        return true;
    }
    case '}': {
        if (x.contexts.size() > 1 && current(x).kind == context_kind::b_tmpl) {
            x.contexts.pop_back();
            ++x.pos;
            lex_template_text(x, false);
            return true;
        }
        bool block = false;
        close_context(x, block);
        push(x, token_kind::op, text, line, block);
        ++x.pos;
        x.previous = tt::brace_r;
        return true;
    }
    case '(': {
        const bool statement = x.previous == tt::kw_if_for_while_with;
        x.contexts.push_back({statement ? context_kind::p_stat : context_kind::p_expr});
        push(x, token_kind::op, text, line);
        ++x.pos;
        x.previous = tt::paren_l;
        x.expr_allowed = true;
        return true;
    }
    case ')': {
        bool block = false;
        close_context(x, block);
        push(x, token_kind::op, text, line);
        ++x.pos;
        x.previous = tt::paren_r;
        return true;
    }
    default:
        return false;
    }
}

// What an operator other than a bracket is to the choice between a regular
// expression and a division.
tt operator_type(std::string_view text)
{
    if (text.size() > 1) {
        if (text == "=>")
            return tt::arrow;
        if (text == "++" || text == "--")
            return tt::inc_dec;
        return text == "?." ? tt::op_other : tt::op_before_expr;
    }
    switch (text[0]) {
    case '[':
        return tt::bracket_l;
    case ']':
        return tt::bracket_r;
    case ';':
        return tt::semi;
    case ':':
        return tt::colon;
    case '.':
        return tt::dot;
    case '*':
        return tt::star;
    case '#':
        return tt::op_other;
    default:
        return tt::op_before_expr;
    }
}

void lex_operator(lexer &x)
{
    const int line = x.line;
    std::size_t length = 1;
    const std::string_view rest = x.s.substr(x.pos);
    for (const std::string_view op : long_operators) {
        if (!starts_long_operator[static_cast<unsigned char>(rest[0])])
            break;
        if (op[0] == rest[0] && rest.starts_with(op)) {
            length = op.size();
            break;
        }
    }
    // "?." before a digit is "?" and a number.
    if (rest.starts_with("?.") && rest.size() > 2 && rest[2] >= '0' && rest[2] <= '9')
        length = 1;
    const std::string_view text = rest.substr(0, length);
    if (length == 1 && lex_bracket(x, text[0], text, line))
        return;
    const bool break_before = x.line_break;
    push(x, token_kind::op, text, line);
    x.pos += length;
    update_context(x, operator_type(text), {}, break_before);
}

// "<!--" anywhere, and "-->" where only white space and comments stand before it
// on its line (or before it in the input), start a comment to the line's end in
// a script; module code has none.
bool starts_html_comment(const lexer &x)
{
    if (x.module || (x.s[x.pos] != '<' && x.s[x.pos] != '-'))
        return false;
    const std::string_view rest = x.s.substr(x.pos);
    return rest.starts_with("<!--") || (x.line_break && rest.starts_with("-->"));
}

void lex_word(lexer &x)
{
    const std::size_t start = x.pos;
    const auto first = static_cast<unsigned char>(x.s[x.pos]);
    const bool number = (first >= '0' && first <= '9') || first == '.';
    if (first == '.')
        ++x.pos;
    while (x.pos < x.s.size()) {
        const auto c = static_cast<unsigned char>(x.s[x.pos]);
        if (c >= 0x80) {
            std::size_t length = 0;
            const char32_t cp = code_point(x.s, x.pos, length);
            if (is_unicode_space(cp) || is_unicode_line_break(cp))
                break;
            x.pos += length;
        } else if (javascript_name_byte(c) || (number && c == '.')) {
            ++x.pos;
        } else {
            break;
        }
    }
    const std::string_view word = x.s.substr(start, x.pos - start);
    if (number) {
        push(x, token_kind::value, word, x.line);
        update_context(x, tt::value);
        return;
    }
    const tt type = keyword_type(word);
    const bool statement_start = x.previous == tt::eof || x.previous == tt::semi ||
                                 x.previous == tt::brace_r || x.previous == tt::brace_l ||
                                 x.line_break;
    if ((word == "import" || word == "export") && statement_start && x.contexts.size() == 1)
        x.module_statement = true;
    const tt before = x.previous;
    const bool break_before = x.line_break;
    push(x, token_kind::name, word, x.line);
    update_context(x, type, word, break_before);
    if (word == "async") {
        x.before_async = before;
        x.async_line_break = break_before;
    }
}

void lex(lexer &x)
{
    x.pos = x.s.starts_with("#!") ? end_of_line(x.s, 0) : after_byte_order_mark(x.s);
    while (x.pos < x.s.size()) {
        const auto c = static_cast<unsigned char>(x.s[x.pos]);
        const char next = x.pos + 1 < x.s.size() ? x.s[x.pos + 1] : '\0';
        if (const std::size_t nl = line_break_at(x.s, x.pos)) {
            x.pos += nl;
            ++x.line;
            x.line_break = true;
        } else if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
            ++x.pos;
        } else if (c >= 0x80 && [&] {
                       std::size_t length = 0;
                       return is_unicode_space(code_point(x.s, x.pos, length));
                   }()) {
            std::size_t length = 0;
            code_point(x.s, x.pos, length);
            x.pos += length;
        } else if ((c == '/' && next == '/') || starts_html_comment(x)) {
            x.pos = comment_end(x.s, x.pos);
        } else if (c == '/' && next == '*') {
            const std::size_t end = x.s.find("*/", x.pos + 2);
            if (end == std::string_view::npos) {
                note_trouble(x.reading, "a comment that does not end", x.line, x.line + 1);
                x.pos = end_of_line(x.s, x.pos);
                continue;
            }
            for (std::size_t p = x.pos; p < end;) {
                const std::size_t line_end = line_break_at(x.s, p);
                x.line += line_end != 0 ? 1 : 0;
                x.line_break = x.line_break || line_end != 0;
                p += line_end != 0 ? line_end : 1;
            }
            x.pos = end + 2;
        } else if (c == '/' && x.expr_allowed) {
            lex_regex(x);
        } else if (c == '\'' || c == '"') {
            lex_string(x);
        } else if (c == '`') {
            ++x.pos;
            x.contexts.push_back({context_kind::q_tmpl});
            lex_template_text(x, true);
        } else if (javascript_name_byte(c) || (c == '.' && next >= '0' && next <= '9')) {
            lex_word(x);
        } else if (c == '\0') {
            x.pos = skip_nul(x.reading, x.s, x.pos, x.line);
        } else {
            lex_operator(x);
        }
    }
}

// ---- reading the tokens ----

struct frame {
    // cppcheck-suppress unusedStructMember ; read as frames.back().end
    std::size_t end; // the token that closes it
    bool handler;
    int try_index;
    int handler_index;
};

struct pending_handler {
    // cppcheck-suppress unusedStructMember ; read as pending.back().open
    std::size_t open;
    int try_index;
    int handler_index;
};

// The body of an if whose condition is checkSymbol('NS', ...), or a name bound to one.
struct checked_region {
    // cppcheck-suppress unusedStructMember ; read as checked.back().end
    std::size_t end; // its last token
    std::string_view name;
    int line; // of the checkSymbol
};

struct javascript_reader {
    const std::vector<token> &tokens;
    std::vector<std::size_t> match; // the bracket that closes or opens each bracket
    source_reading &reading;
    std::vector<frame> frames;
    std::vector<signed char> block_endings; // per '{', how its block ends; -1: not read yet
    std::vector<checked_region> checked;    // the open ones, innermost last
    // Names bound to a checkSymbol's answer: const haveX = pkg.checkSymbol('X', ...).
    std::vector<std::pair<std::string_view, checked_region>> check_names;
};

void match_brackets(javascript_reader &r)
{
    r.match.assign(r.tokens.size(), no_match);
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < r.tokens.size(); ++i) {
        if (r.tokens[i].kind != token_kind::op)
            continue;
        const char c = r.tokens[i].text[0];
        if (c == '(' || c == '[' || c == '{') {
            open.push_back(i);
        } else if (c == ')' || c == ']' || c == '}') {
            const char wanted = c == ')' ? '(' : c == ']' ? '[' : '{';
            // A stray closer is skipped; an opener left open never matches.
            if (open.empty() || r.tokens[open.back()].text[0] != wanted)
                continue;
            r.match[i] = open.back();
            r.match[open.back()] = i;
            open.pop_back();
        }
    }
}

need_event *add_event(javascript_reader &r, const token &name, const token *version,
                      const char *form, bool states_version, bool optional = false)
{
    int guard = -1;
    int handler = -1;
    if (!r.frames.empty()) {
        const frame &top = r.frames.back();
        guard = top.handler ? r.reading.tries[static_cast<std::size_t>(top.try_index)].parent
                            : top.try_index;
        handler = top.handler ? top.handler_index : -1;
    }
    need_event *e =
        add_need_event(r.reading, name.text, version ? version->text.data() : nullptr,
                       version ? version->text.size() : 0, version ? version->line : name.line,
                       form, states_version, guard, handler, optional);
    // A load under if (checkSymbol('NS', ...)) runs only where NS is there.
    for (const checked_region &region : r.checked) {
        if (e && !optional && !e->version_only && region.name == e->name) {
            e->optional = true;
            e->checked_at = region.line;
        }
    }
    return e;
}

int current_guard(const javascript_reader &r);

// "gi://NS?version=V": the namespace and the version.
void add_gi_url_event(javascript_reader &r, const token &url)
{
    constexpr std::string_view scheme = "gi://";
    if (url.text.size() <= scheme.size() || !url.text.starts_with(scheme))
        return;
    const std::string_view rest = url.text.substr(scheme.size());
    const std::size_t query = rest.find('?');
    const token name{rest.substr(0, query), url.line, token_kind::string, false};
    token version{{}, url.line, token_kind::string, false};
    if (query != std::string_view::npos) {
        std::string_view fields = rest.substr(query + 1);
        while (true) {
            const std::size_t amp = fields.find('&');
            const std::string_view field = fields.substr(0, amp);
            if (field.starts_with("version="))
                version.text = field.substr(8);
            if (amp == std::string_view::npos)
                break;
            fields.remove_prefix(amp + 1);
        }
    }
    add_event(r, name, version.text.data() ? &version : nullptr, "import from 'gi://'", false);
}

// The keys of a "{...}" pattern or object whose braces are at open and close.
void add_object_keys(javascript_reader &r, std::size_t open, std::size_t close, const char *form,
                     bool with_versions)
{
    for (std::size_t k = open + 1; k < close; ++k) {
        if (r.match[k] != no_match && r.match[k] > k && r.tokens[k].kind == token_kind::op) {
            k = r.match[k];
            continue;
        }
        if (!(is_op(r.tokens, k - 1, '{') || is_op(r.tokens, k - 1, ',')))
            continue;
        const token &key = r.tokens[k];
        if (with_versions) {
            if ((key.kind == token_kind::name || key.kind == token_kind::string) &&
                is_op(r.tokens, k + 1, ':') && is_string(r.tokens, k + 2))
                add_event(r, key, &r.tokens[k + 2], form, true);
        } else if (key.kind == token_kind::name) {
            add_event(r, key, nullptr, form, false);
        }
    }
}

// pkg.NAME or imports.package.NAME, with the name at i.
bool is_package_call(const javascript_reader &r, std::size_t i)
{
    if (i < 2 || !is_op(r.tokens, i - 1, '.') || !is_op(r.tokens, i + 1, '('))
        return false;
    return is_name(r.tokens, i - 2, "pkg") ||
           (is_name(r.tokens, i - 2, "package") && i >= 4 && is_op(r.tokens, i - 3, '.') &&
            is_name(r.tokens, i - 4, "imports"));
}

// A string: import X from 'gi://NS', import 'gi://NS', import('gi://NS'), and
// import('./module.js'), a module of the program, which a try may do without.
void string_events_at(javascript_reader &r, std::size_t i)
{
    const token &t = r.tokens[i];
    const bool dynamic = i > 1 && is_op(r.tokens, i - 1, '(') && is_name(r.tokens, i - 2, "import");
    if (i > 0 &&
        (is_name(r.tokens, i - 1, "from") || is_name(r.tokens, i - 1, "import") || dynamic))
        add_gi_url_event(r, t);
    if (dynamic && (t.text.starts_with("./") || t.text.starts_with("../"))) {
        std::string_view path = t.text;
        for (const std::string_view suffix : {".js", ".mjs"}) {
            if (path.ends_with(suffix))
                path.remove_suffix(suffix.size());
        }
        r.reading.modules.push_back({{std::string(path)}, t.line, current_guard(r), -1});
    }
}

// imports.a.b: a module of the program, a/b.js, or a property of a/b.js or of
// a.js. (Another object's imports, an extension's, is not followed.)
void module_events_at(javascript_reader &r, std::size_t i)
{
    module_load load{{}, r.tokens[i].line, current_guard(r), -1};
    std::string path;
    for (std::size_t k = i + 2; is_name(r.tokens, k); k += 2) {
        path.append(path.empty() ? "" : "/").append(r.tokens[k].text);
        load.candidates.push_back(path);
        if (!is_op(r.tokens, k + 1, '.'))
            break;
    }
    std::reverse(load.candidates.begin(), load.candidates.end());
    r.reading.modules.push_back(std::move(load));
}

// imports.gi.versions.NS = 'V' (gjs records the version for the file's loads and
// loads nothing), imports.gi.NS, and const {NS, Other: Alias} = imports.gi.
void gi_events_at(javascript_reader &r, std::size_t i)
{
    if (is_op(r.tokens, i + 3, '.') && is_name(r.tokens, i + 4, "versions")) {
        need_event *e = nullptr;
        if (is_op(r.tokens, i + 5, '.') && is_name(r.tokens, i + 6) &&
            is_op(r.tokens, i + 7, '=') && is_string(r.tokens, i + 8)) {
            e = add_event(r, r.tokens[i + 6], &r.tokens[i + 8], "imports.gi.versions", true);
        } else if (is_op(r.tokens, i + 5, '[') && is_string(r.tokens, i + 6) &&
                   is_op(r.tokens, i + 7, ']') && is_op(r.tokens, i + 8, '=') &&
                   is_string(r.tokens, i + 9)) {
            e = add_event(r, r.tokens[i + 6], &r.tokens[i + 9], "imports.gi.versions", true);
        }
        if (e)
            e->version_only = true;
        return;
    }
    if (is_op(r.tokens, i + 3, '.') && is_name(r.tokens, i + 4)) {
        add_event(r, r.tokens[i + 4], nullptr, "imports.gi", false);
        return;
    }
    if (i >= 2 && is_op(r.tokens, i - 1, '=') && is_op(r.tokens, i - 2, '}') &&
        r.match[i - 2] != no_match)
        add_object_keys(r, r.match[i - 2], i - 2, "imports.gi", false);
}

// pkg.requireSymbol('NS', 'V') and pkg.checkSymbol(...), which answers whether the
// library is there: the program goes on; a name bound to its answer is noted.
void symbol_events_at(javascript_reader &r, std::size_t i, bool require_symbol)
{
    const bool versioned = is_op(r.tokens, i + 3, ',') && is_string(r.tokens, i + 4);
    need_event *e = add_event(r, r.tokens[i + 2], versioned ? &r.tokens[i + 4] : nullptr,
                              require_symbol ? "pkg.requireSymbol" : "pkg.checkSymbol", versioned,
                              !require_symbol);
    if (e && !require_symbol)
        e->checked_at = r.tokens[i].line;
    const std::size_t call = is_name(r.tokens, i - 2, "pkg") ? i - 2 : i - 4;
    if (!require_symbol && call >= 2 && is_op(r.tokens, call - 1, '=') &&
        is_name(r.tokens, call - 2) && !(call >= 3 && is_op(r.tokens, call - 3, '.'))) {
        r.check_names.push_back(
            {r.tokens[call - 2].text, {0, r.tokens[i + 2].text, r.tokens[i].line}});
    }
}

void events_at(javascript_reader &r, std::size_t i)
{
    const token &t = r.tokens[i];
    if (t.kind == token_kind::string) {
        string_events_at(r, i);
        return;
    }
    if (t.kind != token_kind::name)
        return;
    const bool imports = t.text == "imports" && is_op(r.tokens, i + 1, '.') &&
                         is_name(r.tokens, i + 2) && !(i > 0 && is_op(r.tokens, i - 1, '.'));
    if (imports && !is_one_of(r.tokens[i + 2].text, {"gi", "package", "searchPath"})) {
        module_events_at(r, i);
    } else if (imports && r.tokens[i + 2].text == "gi") {
        gi_events_at(r, i);
    } else if (t.text == "require" && is_package_call(r, i) && is_op(r.tokens, i + 2, '{') &&
               r.match[i + 2] != no_match) {
        // pkg.require({...}), imports.package.require({...})
        add_object_keys(r, i + 2, r.match[i + 2], "pkg.require", true);
    } else if ((t.text == "requireSymbol" || t.text == "checkSymbol") && is_package_call(r, i) &&
               is_string(r.tokens, i + 2)) {
        symbol_events_at(r, i, t.text == "requireSymbol");
    }
}

// The last token of the statement that starts at first: a block, or up to its ';'.
std::size_t statement_end(const javascript_reader &r, std::size_t first)
{
    if (is_op(r.tokens, first, '{') && r.match[first] != no_match)
        return r.match[first];
    std::size_t k = first;
    for (; k < r.tokens.size(); ++k) {
        const token &t = r.tokens[k];
        if (t.kind != token_kind::op)
            continue;
        const char c = t.text[0];
        if (c == ';')
            return k;
        if ((c == '(' || c == '[' || c == '{') && r.match[k] != no_match) {
            k = r.match[k];
        } else if (c == ')' || c == ']' || c == '}') {
            return k - 1; // it closes what holds the statement
        }
    }
    return k;
}

// if (pkg.checkSymbol('NS', ...)) or if (haveNS), the whole condition, with the
// if at i: the region of its body.
void open_checked_region(javascript_reader &r, std::size_t i)
{
    if (!is_name(r.tokens, i, "if") || !is_op(r.tokens, i + 1, '(') || r.match[i + 1] == no_match ||
        (i > 0 && is_op(r.tokens, i - 1, '.')))
        return;
    const std::size_t close = r.match[i + 1];
    const std::size_t first = i + 2;
    checked_region region{0, {}, 0};
    if (close == first + 1 && is_name(r.tokens, first)) {
        for (const auto &[bound, checked] : r.check_names) {
            if (bound == r.tokens[first].text)
                region = checked;
        }
    } else {
        const std::size_t name = is_name(r.tokens, first, "pkg") ? first + 2 : first + 4;
        if (is_name(r.tokens, name, "checkSymbol") && is_package_call(r, name) &&
            r.match[name + 1] == close - 1 && is_string(r.tokens, name + 2))
            region = {0, r.tokens[name + 2].text, r.tokens[name].line};
    }
    if (region.line == 0)
        return;
    region.end = statement_end(r, close + 1);
    r.checked.push_back(region);
}

// How the block between the braces at open and close ends: its last statement
// (inside a block that ends it, where one does) throws, exits or goes on.
handler_end ending_of(javascript_reader &r, std::size_t open, std::size_t close)
{
    // Blocks that end blocks: each is read once, however deep they nest.
    std::vector<std::size_t> chain{open};
    const auto settle = [&](handler_end end) {
        for (const std::size_t block : chain)
            r.block_endings[block] = static_cast<signed char>(end);
        return end;
    };
    std::size_t last = close - 1;
    while (true) {
        while (last > open && is_op(r.tokens, last, ';'))
            --last;
        if (last <= open)
            return settle(handler_end::goes_on);
        if (!(is_op(r.tokens, last, '}') && r.tokens[last].block && r.match[last] != no_match &&
              r.match[last] > open))
            break;
        // The body of an if, a loop or else is one path: another reaches the end.
        const std::size_t inner = r.match[last];
        if (!(is_op(r.tokens, inner - 1, ';') || is_op(r.tokens, inner - 1, '{') ||
              is_op(r.tokens, inner - 1, '}')))
            return settle(handler_end::goes_on);
        open = r.match[last];
        if (r.block_endings[open] >= 0)
            return settle(static_cast<handler_end>(r.block_endings[open]));
        chain.push_back(open);
        last = last - 1;
    }
    std::size_t k = last;
    while (k > open) {
        const token &t = r.tokens[k];
        if (t.kind == token_kind::op && (t.text[0] == ';' || (t.text[0] == '}' && t.block)))
            break;
        if (t.kind == token_kind::op &&
            (t.text[0] == ')' || t.text[0] == ']' || t.text[0] == '}') && r.match[k] != no_match &&
            r.match[k] > open)
            k = r.match[k];
        --k;
    }
    const std::size_t start = k + 1;
    if (is_name(r.tokens, start, "throw"))
        return settle(handler_end::rethrows);
    if (is_name(r.tokens, start, "System") && is_op(r.tokens, start + 1, '.') &&
        is_name(r.tokens, start + 2, "exit") && is_op(r.tokens, start + 3, '('))
        return settle(handler_end::exits);
    if (is_name(r.tokens, start, "imports") && is_op(r.tokens, start + 1, '.') &&
        is_name(r.tokens, start + 2, "system") && is_op(r.tokens, start + 3, '.') &&
        is_name(r.tokens, start + 4, "exit") && is_op(r.tokens, start + 5, '('))
        return settle(handler_end::exits);
    return settle(handler_end::goes_on);
}

int current_guard(const javascript_reader &r)
{
    if (r.frames.empty())
        return -1;
    const frame &top = r.frames.back();
    return top.handler ? r.reading.tries[static_cast<std::size_t>(top.try_index)].parent
                       : top.try_index;
}

void read_tokens(javascript_reader &r)
{
    std::vector<pending_handler> pending;
    for (std::size_t i = 0; i < r.tokens.size(); ++i) {
        while (!r.frames.empty() && r.frames.back().end < i)
            r.frames.pop_back();
        while (!pending.empty() && pending.back().open < i)
            pending.pop_back();
        while (!r.checked.empty() && r.checked.back().end < i)
            r.checked.pop_back();
        open_checked_region(r, i);
        if (!pending.empty() && pending.back().open == i) {
            const pending_handler &p = pending.back();
            r.frames.push_back({r.match[i], true, p.try_index, p.handler_index});
        }
        if (is_name(r.tokens, i, "try") && is_op(r.tokens, i + 1, '{') &&
            r.match[i + 1] != no_match) {
            r.reading.tries.push_back({current_guard(r), -1, {}});
            const int index = static_cast<int>(r.reading.tries.size()) - 1;
            const std::size_t body_end = r.match[i + 1];
            std::size_t open = body_end + 2;
            if (is_name(r.tokens, body_end + 1, "catch") && is_op(r.tokens, open, '(') &&
                r.match[open] != no_match)
                open = r.match[open] + 1;
            if (is_name(r.tokens, body_end + 1, "catch") && is_op(r.tokens, open, '{') &&
                r.match[open] != no_match) {
                // A catch takes every failure.
                r.reading.handlers.push_back(
                    {true, {}, ending_of(r, open, r.match[open]), {}, r.tokens[body_end + 1].line});
                const int handler = static_cast<int>(r.reading.handlers.size()) - 1;
                r.reading.tries.back().handlers.push_back(handler);
                pending.push_back({open, index, handler});
            }
            r.frames.push_back({body_end, false, index, -1});
        }
        events_at(r, i);
    }
}

} // namespace

void read_javascript_source(std::string_view source, source_reading &reading)
{
    std::vector<token> tokens;
    tokens.reserve(source.size() / 5);
    lexer x{source, false, 0, 1, tokens, reading};
    lex(x);
    // Module code (a file with import or export declarations) has no HTML-like
    // comments: where the file holds what would be one, it is read again as a module.
    if (x.module_statement && (source.find("<!--") != std::string_view::npos ||
                               source.find("-->") != std::string_view::npos)) {
        tokens.clear();
        reading.trouble = nullptr;
        lexer module{source, true, 0, 1, tokens, reading};
        lex(module);
    }
    javascript_reader r{tokens, {}, reading, {}, std::vector<signed char>(tokens.size(), -1),
                        {},     {}};
    match_brackets(r);
    read_tokens(r);
}

// JavaScript (gjs) sources, tokenized as acorn does: whether a '/' starts a
// regular expression follows acorn's stack of token contexts (blocks and object
// braces, statement and expression parentheses, function and class bodies,
// templates) and each token's own flag of whether an expression may follow it,
// with the few places where acorn's parser decides otherwise (a prefix ++ or a
// block after a line break, await in an async function, a class's static block).
#include "javascript_lexer.h"

#include <algorithm>
#include <string_view>

namespace javascript {

namespace {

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

bool is_expr(const context &c)
{
    return c.kind == context_kind::b_expr || c.kind == context_kind::p_expr ||
           c.kind == context_kind::q_tmpl || c.kind == context_kind::f_expr;
}

bool is_function(const context &c)
{
    return c.kind == context_kind::f_stat || c.kind == context_kind::f_expr;
}

// Whether word is the given text; by bytes, as the texts compared are short.
bool same_text(std::string_view word, std::string_view text)
{
    if (word.size() != text.size())
        return false;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (word[k] != text[k])
            return false;
    }
    return true;
}

struct keyword {
    std::string_view text;
    tt type;
};

// The keywords by length, from "do" to "instanceof".
constexpr std::size_t longest_keyword = 10;
constexpr keyword keywords[] = {
    {"if", tt::kw_if_for_while_with},
    {"do", tt::keyword_before_expr},
    {"in", tt::keyword_before_expr},
    {"for", tt::kw_if_for_while_with},
    {"var", tt::kw_var_const},
    {"new", tt::keyword_before_expr},
    {"try", tt::keyword},
    {"else", tt::kw_else},
    {"with", tt::kw_if_for_while_with},
    {"case", tt::keyword_before_expr},
    {"void", tt::keyword_before_expr},
    {"this", tt::keyword},
    {"null", tt::keyword},
    {"true", tt::keyword},
    {"class", tt::kw_class},
    {"catch", tt::kw_catch},
    {"while", tt::kw_if_for_while_with},
    {"const", tt::kw_var_const},
    {"throw", tt::keyword_before_expr},
    {"break", tt::keyword},
    {"super", tt::keyword},
    {"false", tt::keyword},
    {"return", tt::kw_return},
    {"typeof", tt::keyword_before_expr},
    {"delete", tt::keyword_before_expr},
    {"switch", tt::keyword},
    {"export", tt::keyword},
    {"import", tt::keyword},
    {"default", tt::keyword_before_expr},
    {"extends", tt::keyword_before_expr},
    {"finally", tt::keyword},
    {"function", tt::kw_function},
    {"continue", tt::keyword},
    {"debugger", tt::keyword},
    {"instanceof", tt::keyword_before_expr},
};

// The lookup below takes the keywords of a length as one run.
static_assert(std::is_sorted(std::begin(keywords), std::end(keywords),
                             [](const keyword &a, const keyword &b) {
                                 return a.text.size() < b.text.size();
                             }));

// Where the keywords of each length start in keywords (ends: the next length's).
constexpr std::array<std::size_t, longest_keyword + 2> keywords_of_length = [] {
    std::array<std::size_t, longest_keyword + 2> from{};
    for (std::size_t length = 0; length <= longest_keyword + 1; ++length) {
        from[length] = std::size(keywords);
        for (std::size_t k = std::size(keywords); k-- > 0;) {
            if (keywords[k].text.size() >= length)
                from[length] = k;
        }
    }
    return from;
}();

tt keyword_type(std::string_view word)
{
    // Every keyword is 2 to 10 lower-case letters.
    if (word.size() < 2 || word.size() > longest_keyword || word[0] < 'a' || word[0] > 'z')
        return tt::name;
    // cppcheck-suppress containerOutOfBounds ; a slot for each length to longest_keyword + 1
    for (std::size_t k = keywords_of_length[word.size()]; k < keywords_of_length[word.size() + 1];
         ++k) {
        if (same_text(word, keywords[k].text))
            return keywords[k].type;
    }
    return tt::name;
}

const context &current(const lexer &lex)
{
    return lex.contexts.back();
}

bool in_generator(const lexer &lex)
{
    for (std::size_t k = lex.contexts.size(); k-- > 1;) {
        if (is_function(lex.contexts[k]))
            return lex.contexts[k].generator;
    }
    return false;
}

// await is an operator at the top level (gjs and acorn allow it there) and in
// an async function; a name in any other function.
bool await_is_operator(const lexer &lex)
{
    for (std::size_t k = lex.contexts.size(); k-- > 1;) {
        if (is_function(lex.contexts[k]))
            return lex.contexts[k].async;
    }
    return true;
}

// Whether a '{' here opens a block, as acorn's braceIsBlock decides it; and a
// '{' after a line break that ends a statement opens one, as the parser reads it.
bool brace_is_block(const lexer &lex)
{
    const context &parent = current(lex);
    if (is_function(parent))
        return true;
    const tt prev = lex.previous;
    if (prev == tt::colon &&
        (parent.kind == context_kind::b_stat || parent.kind == context_kind::b_expr))
        return parent.kind == context_kind::b_stat;
    if (prev == tt::kw_return || (prev == tt::name && lex.expr_allowed))
        return lex.line_break;
    // After a block's '}', or do, a '{' stands where a statement does (the parser
    // reads it so, whatever the tokenizer would).
    if (prev == tt::kw_else || prev == tt::semi || prev == tt::eof || prev == tt::paren_r ||
        prev == tt::arrow || prev == tt::brace_r ||
        (prev == tt::keyword_before_expr && lex.tokens.back().text == "do"))
        return true;
    if (prev == tt::brace_l)
        return parent.kind == context_kind::b_stat;
    if (lex.line_break && !lex.expr_allowed)
        return true;
    if (prev == tt::kw_var_const || prev == tt::name)
        return false;
    return !lex.expr_allowed;
}

// Whether the context is a class's body.
bool is_class_body(const lexer &lex, std::size_t k)
{
    return k >= 1 && lex.contexts[k].kind == context_kind::b_stat &&
           is_function(lex.contexts[k - 1]) && lex.contexts[k - 1].of_class;
}

// Whether a '(' here opens a method's parameters, in an object literal or a class
// body: NAME(, after what may stand before a method (async, get, set, static, *);
// no function keyword opens the method, so its '{' is told to open one. Where it
// does, whether the method is async and a generator.
bool opens_method_parameters(const lexer &lex, bool &async, bool &generator)
{
    const std::size_t n = lex.tokens.size();
    if (n < 2 || lex.previous != tt::name || lex.tokens[n - 1].kind != token_kind::name)
        return false;
    const bool object = current(lex).kind == context_kind::b_expr;
    if (!object && !is_class_body(lex, lex.contexts.size() - 1))
        return false;
    std::size_t k = n - 2; // the token before the method's name
    generator = lex.tokens[k].kind == token_kind::op && lex.tokens[k].text == "*";
    if (generator && k == 0)
        return false;
    k -= generator ? 1 : 0;
    const token &before = lex.tokens[k];
    async = before.kind == token_kind::name && before.text == "async" &&
            before.line == lex.tokens[n - 1].line;
    const token &head = async && k > 0 ? lex.tokens[k - 1] : before;
    if (head.kind == token_kind::name)
        return !object || async || head.text == "get" || head.text == "set";
    if (head.kind != token_kind::op)
        return false; // a string or a value: a method's name needs none before it
    const char c = head.text[0];
    if (object)
        return c == '{' || c == ',';
    return c == '{' || c == '}' || c == ';' || (c == '*' && !generator);
}

// A class's static block: "static {" in a class body.
bool opens_static_block(const lexer &lex)
{
    if (lex.tokens.empty() || lex.previous != tt::name || lex.tokens.back().text != "static" ||
        lex.contexts.size() < 2)
        return false;
    const context &body = lex.contexts.back();
    const context &owner = lex.contexts[lex.contexts.size() - 2];
    return body.kind == context_kind::b_stat && is_function(owner) && owner.of_class;
}

void push(lexer &lex, token_kind kind, std::string_view text, int line, bool block = false)
{
    lex.tokens.push_back({text, line, kind, block});
    lex.line_break = false;
}

// The token of type just read updates the contexts and whether an expression may
// follow, as acorn's updateContext does.
void update_context(lexer &lex, tt type, std::string_view word = {}, bool break_before = false)
{
    const tt prev = lex.previous;
    lex.previous = type;
    if (prev == tt::dot &&
        (type == tt::kw_function || type == tt::kw_class || type == tt::keyword ||
         type == tt::keyword_before_expr || type == tt::kw_return || type == tt::kw_else ||
         type == tt::kw_if_for_while_with || type == tt::kw_var_const || type == tt::kw_catch)) {
        lex.expr_allowed = false;
        return;
    }
    switch (type) {
    case tt::kw_function:
    case tt::kw_class: {
        // After async, the function stands where async stands.
        const bool async = prev == tt::name && lex.tokens.size() >= 2 &&
                           lex.tokens[lex.tokens.size() - 2].text == "async" && !break_before;
        const tt before = async ? lex.before_async : prev;
        const bool break_before_it = async ? lex.async_line_break : break_before;
        const context_kind cur = current(lex).kind;
        const bool expression =
            before_expr(before) && before != tt::kw_else &&
            !(before == tt::semi && cur != context_kind::p_stat) &&
            !(before == tt::kw_return && break_before_it) &&
            !((before == tt::colon || before == tt::brace_l) && cur == context_kind::b_stat);
        lex.contexts.push_back({expression ? context_kind::f_expr : context_kind::f_stat, false,
                                async && type == tt::kw_function, type == tt::kw_class});
        lex.expr_allowed = false;
        return;
    }
    case tt::star:
        if (prev == tt::kw_function)
            lex.contexts.back().generator = true;
        lex.expr_allowed = true;
        return;
    case tt::name:
        lex.expr_allowed = prev != tt::dot && ((word == "of" && !lex.expr_allowed) ||
                                               (word == "yield" && in_generator(lex)) ||
                                               (word == "await" && await_is_operator(lex)));
        return;
    case tt::inc_dec:
        // After a line break a ++ is a prefix one: the statement before has ended.
        lex.expr_allowed = lex.expr_allowed || break_before;
        return;
    default:
        lex.expr_allowed = before_expr(type);
        return;
    }
}

// A '}' or ')': the context it closes.
void close_context(lexer &lex, bool &block)
{
    block = false;
    if (lex.contexts.size() == 1) {
        lex.expr_allowed = true;
        block = true;
        return;
    }
    context out = lex.contexts.back();
    lex.contexts.pop_back();
    block = out.kind == context_kind::b_stat;
    if (out.kind == context_kind::b_stat && is_function(current(lex))) {
        out = lex.contexts.back();
        lex.contexts.pop_back();
    }
    lex.expr_allowed = !is_expr(out);
}

// The code point of the UTF-8 sequence at pos and its length (1 for a byte that
// starts none).
char32_t code_point(std::string_view text, std::size_t pos, std::size_t &length)
{
    const auto b = static_cast<unsigned char>(text[pos]);
    length = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
    if (length == 1 || pos + length > text.size())
        return length = 1, b;
    char32_t c = b & (0x3fu >> (length - 1));
    for (std::size_t k = 1; k < length; ++k)
        c = (c << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3fu);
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
std::size_t line_break_at(std::string_view text, std::size_t pos)
{
    if (const std::size_t nl = line_end_at(text, pos))
        return nl;
    if (pos + 2 < text.size() && text[pos] == '\xe2' && text[pos + 1] == '\x80' &&
        (text[pos + 2] == '\xa8' || text[pos + 2] == '\xa9'))
        return 3;
    return 0;
}

// Where a // comment that starts at pos ends.
std::size_t comment_end(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && line_break_at(text, pos) == 0)
        ++pos;
    return pos;
}

void lex_string(lexer &lex)
{
    const char quote = lex.text[lex.pos];
    const int line = lex.line;
    const std::size_t start = ++lex.pos;
    while (lex.pos < lex.text.size()) {
        const char c = lex.text[lex.pos];
        if (c == '\\') {
            skip_escape(lex.text, lex.pos, lex.line);
        } else if (c == quote) {
            push(lex, token_kind::string, lex.text.substr(start, lex.pos - start), line);
            ++lex.pos;
            update_context(lex, tt::value);
            return;
        } else if (c == '\n' || c == '\r') {
            break;
        } else {
            ++lex.pos;
        }
    }
    note_trouble(lex.reading, "a string that does not end", line, line + 1);
    lex.pos = end_of_line(lex.text, lex.pos);
}

// Template text from pos (after "`" or the "}" of a substitution) up to its end
// or its next "${". A template without substitutions is a string.
void lex_template_text(lexer &lex, bool whole)
{
    const int line = lex.line;
    const std::size_t start = lex.pos;
    while (lex.pos < lex.text.size()) {
        const char c = lex.text[lex.pos];
        if (c == '\\') {
            skip_escape(lex.text, lex.pos, lex.line);
        } else if (c == '`') {
            push(lex, whole ? token_kind::string : token_kind::value,
                 lex.text.substr(start, lex.pos - start), line);
            ++lex.pos;
            lex.contexts.pop_back(); // the template's
            lex.previous = tt::back_quote;
            lex.expr_allowed = false;
            return;
        } else if (c == '$' && lex.pos + 1 < lex.text.size() && lex.text[lex.pos + 1] == '{') {
            push(lex, token_kind::value, {}, line);
            lex.pos += 2;
            lex.contexts.push_back({context_kind::b_tmpl});
            lex.previous = tt::dollar_brace_l;
            lex.expr_allowed = true;
            return;
        } else if (const std::size_t nl = line_end_at(lex.text, lex.pos)) {
            lex.pos += nl;
            ++lex.line;
        } else {
            ++lex.pos;
        }
    }
    note_trouble(lex.reading, "a template literal that does not end", line, line + 1);
    lex.pos = end_of_line(lex.text, start);
    lex.line = line;
    lex.contexts.pop_back();
    lex.expr_allowed = true;
}

void lex_regex(lexer &lex)
{
    const int line = lex.line;
    bool in_class = false;
    for (++lex.pos; lex.pos < lex.text.size(); ++lex.pos) {
        const char c = lex.text[lex.pos];
        if (line_break_at(lex.text, lex.pos) != 0)
            break;
        if (c == '\\' && lex.pos + 1 < lex.text.size() &&
            line_break_at(lex.text, lex.pos + 1) == 0) {
            ++lex.pos;
        } else if (c == '[') {
            in_class = true;
        } else if (c == ']') {
            in_class = false;
        } else if (c == '/' && !in_class) {
            ++lex.pos;
            while (lex.pos < lex.text.size() &&
                   javascript_name_byte(static_cast<unsigned char>(lex.text[lex.pos])))
                ++lex.pos;
            push(lex, token_kind::value, {}, line);
            update_context(lex, tt::value);
            return;
        }
    }
    note_trouble(lex.reading, "a regular expression that does not end", line, line + 1);
    lex.pos = end_of_line(lex.text, lex.pos);
}

// The operators, longest first, that are more than one character.
constexpr std::string_view long_operators[] = {
    ">>>=", "...", "===", "!==", "**=", "<<=", ">>=", ">>>", "&&=", "||=", "?\?=",
    "=>",   "==",  "!=",  "<=",  ">=",  "&&",  "||",  "??",  "?.",  "++",  "--",
    "+=",   "-=",  "*=",  "/=",  "%=",  "&=",  "|=",  "^=",  "**",  "<<",  ">>",
};

// The operators of two or more bytes by their first byte, longest first.
constexpr std::size_t most_sharing_a_byte = 6; // '>': >>>= >>= >>> >= >>
using operators_of_a_byte = std::array<std::string_view, most_sharing_a_byte>;
constexpr std::array<operators_of_a_byte, 256> long_operators_by_first = [] {
    std::array<operators_of_a_byte, 256> table{};
    for (const std::string_view op : long_operators) {
        for (std::string_view &slot : table[static_cast<unsigned char>(op[0])]) {
            if (slot.empty()) {
                slot = op;
                break;
            }
        }
    }
    return table;
}();

// A '{', '}', '(' or ')', which open and close contexts; false for another byte.
bool lex_bracket(lexer &lex, char c, std::string_view text, int line)
{
    switch (c) {
    case '{': {
        if (lex.previous == tt::paren_r && lex.method_params_closed) {
            lex.contexts.push_back({context_kind::f_expr, lex.method_generator, lex.method_async});
            lex.method_params_closed = false;
        }
        const bool is_block = opens_static_block(lex) || brace_is_block(lex);
        lex.contexts.push_back({is_block ? context_kind::b_stat : context_kind::b_expr});
        push(lex, token_kind::op, text, line, is_block);
        ++lex.pos;
        lex.previous = tt::brace_l;
        lex.expr_allowed = true;
        return true;
    }
    case '}': {
        if (lex.contexts.size() > 1 && current(lex).kind == context_kind::b_tmpl) {
            lex.contexts.pop_back();
            ++lex.pos;
            lex_template_text(lex, false);
            return true;
        }
        bool block = false;
        close_context(lex, block);
        push(lex, token_kind::op, text, line, block);
        ++lex.pos;
        lex.previous = tt::brace_r;
        return true;
    }
    case '(': {
        const bool statement = lex.previous == tt::kw_if_for_while_with;
        bool async = false;
        bool generator = false;
        const bool method = !statement && opens_method_parameters(lex, async, generator);
        lex.contexts.push_back({statement ? context_kind::p_stat : context_kind::p_expr, generator,
                                async, false, method});
        push(lex, token_kind::op, text, line);
        ++lex.pos;
        lex.previous = tt::paren_l;
        lex.expr_allowed = true;
        return true;
    }
    case ')': {
        bool block = false;
        lex.method_params_closed = lex.contexts.size() > 1 && current(lex).method;
        lex.method_async = lex.method_params_closed && current(lex).async;
        lex.method_generator = lex.method_params_closed && current(lex).generator;
        close_context(lex, block);
        push(lex, token_kind::op, text, line);
        ++lex.pos;
        lex.previous = tt::paren_r;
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
        if (same_text(text, "=>"))
            return tt::arrow;
        if (same_text(text, "++") || same_text(text, "--"))
            return tt::inc_dec;
        return same_text(text, "?.") ? tt::op_other : tt::op_before_expr;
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

void lex_operator(lexer &lex)
{
    const int line = lex.line;
    const std::string_view rest = lex.text.substr(lex.pos);
    // No bracket starts a longer operator.
    if (lex_bracket(lex, rest[0], rest.substr(0, 1), line))
        return;
    std::size_t length = 1;
    for (const std::string_view op : long_operators_by_first[static_cast<unsigned char>(rest[0])]) {
        if (op.empty())
            break;
        if (same_text(rest.substr(0, op.size()), op)) {
            length = op.size();
            break;
        }
    }
    // "?." before a digit is "?" and a number.
    if (length == 2 && rest[0] == '?' && rest[1] == '.' && rest.size() > 2 && rest[2] >= '0' &&
        rest[2] <= '9')
        length = 1;
    const std::string_view text = rest.substr(0, length);
    const bool break_before = lex.line_break;
    push(lex, token_kind::op, text, line);
    lex.pos += length;
    update_context(lex, operator_type(text), {}, break_before);
}

// "<!--" anywhere, and "-->" where only white space and comments stand before it
// on its line (or before it in the input), start a comment to the line's end in
// a script; module code has none.
bool starts_html_comment(const lexer &lex)
{
    if (lex.module || (lex.text[lex.pos] != '<' && lex.text[lex.pos] != '-'))
        return false;
    const std::string_view rest = lex.text.substr(lex.pos);
    return rest.starts_with("<!--") || (lex.line_break && rest.starts_with("-->"));
}

// Whether the next byte but blanks and line breaks is '('.
bool next_is_paren(std::string_view text, std::size_t pos)
{
    while (pos < text.size() &&
           (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
        ++pos;
    return pos < text.size() && text[pos] == '(';
}

void lex_word(lexer &lex)
{
    const std::size_t start = lex.pos;
    const auto first = static_cast<unsigned char>(lex.text[lex.pos]);
    const bool number = (first >= '0' && first <= '9') || first == '.';
    if (first == '.')
        ++lex.pos;
    while (lex.pos < lex.text.size()) {
        const auto c = static_cast<unsigned char>(lex.text[lex.pos]);
        if (c >= 0x80) {
            std::size_t length = 0;
            const char32_t cp = code_point(lex.text, lex.pos, length);
            // The word's first character is its own, whatever it decodes to: bytes
            // that are no UTF-8 may decode as a line break where none stands, and
            // the reading would stand still.
            if (lex.pos > start && (is_unicode_space(cp) || is_unicode_line_break(cp)))
                break;
            lex.pos += length;
        } else if (javascript_name_byte(c) || (number && c == '.')) {
            ++lex.pos;
        } else {
            break;
        }
    }
    const std::string_view word = lex.text.substr(start, lex.pos - start);
    if (number) {
        push(lex, token_kind::value, word, lex.line);
        update_context(lex, tt::value);
        return;
    }
    const tt type = keyword_type(word);
    const bool statement_start = lex.previous == tt::eof || lex.previous == tt::semi ||
                                 lex.previous == tt::brace_r || lex.previous == tt::brace_l ||
                                 lex.line_break;
    // import(...) at a statement's start is a call, which a script may make too.
    if ((word == "import" || word == "export") && statement_start && lex.contexts.size() == 1 &&
        !(word == "import" && next_is_paren(lex.text, lex.pos)))
        lex.module_statement = true;
    const tt before = lex.previous;
    const bool break_before = lex.line_break;
    push(lex, token_kind::name, word, lex.line);
    update_context(lex, type, word, break_before);
    if (word == "async") {
        lex.before_async = before;
        lex.async_line_break = break_before;
    }
}

// A /* comment at pos: past its end, counting its lines.
void lex_block_comment(lexer &lex)
{
    const std::size_t end = lex.text.find("*/", lex.pos + 2);
    if (end == std::string_view::npos) {
        note_trouble(lex.reading, "a comment that does not end", lex.line, lex.line + 1);
        lex.pos = end_of_line(lex.text, lex.pos);
        return;
    }
    for (std::size_t p = lex.pos; p < end;) {
        const std::size_t line_end = line_break_at(lex.text, p);
        lex.line += line_end != 0 ? 1 : 0;
        lex.line_break = lex.line_break || line_end != 0;
        p += line_end != 0 ? line_end : 1;
    }
    lex.pos = end + 2;
}

void lex_line_break(lexer &lex, std::size_t length)
{
    lex.pos += length;
    ++lex.line;
    lex.line_break = true;
}

// A byte from 0x80 on: a line break or a space beyond ASCII, or a name's start.
void lex_unicode(lexer &lex)
{
    if (const std::size_t nl = line_break_at(lex.text, lex.pos))
        return lex_line_break(lex, nl);
    std::size_t length = 0;
    if (is_unicode_space(code_point(lex.text, lex.pos, length))) {
        lex.pos += length;
        return;
    }
    lex_word(lex);
}

// Reads on from pos: a token, white space, a line break or a comment.
void lex_step(lexer &lex)
{
    if (lex.contexts.size() > deepest_nesting)
        return stop_reading(lex, lex.line);
    const auto c = static_cast<unsigned char>(lex.text[lex.pos]);
    // Most bytes start a name or a number: no line break, space or comment does.
    if (javascript_name_byte(c))
        return c < 0x80 ? lex_word(lex) : lex_unicode(lex);
    const char next = lex.pos + 1 < lex.text.size() ? lex.text[lex.pos + 1] : '\0';
    switch (c) {
    case '\n':
    case '\r':
        return lex_line_break(lex, line_end_at(lex.text, lex.pos));
    case ' ':
    case '\t':
    case '\f':
    case '\v':
        ++lex.pos;
        return;
    case '/':
        if (next == '/') {
            lex.pos = comment_end(lex.text, lex.pos);
        } else if (next == '*') {
            lex_block_comment(lex);
        } else if (lex.expr_allowed) {
            lex_regex(lex);
        } else {
            lex_operator(lex);
        }
        return;
    case '<':
    case '-':
        if (starts_html_comment(lex)) {
            lex.pos = comment_end(lex.text, lex.pos);
        } else {
            lex_operator(lex);
        }
        return;
    case '\'':
    case '"':
        return lex_string(lex);
    case '`':
        ++lex.pos;
        lex.contexts.push_back({context_kind::q_tmpl});
        return lex_template_text(lex, true);
    case '.':
        return next >= '0' && next <= '9' ? lex_word(lex) : lex_operator(lex);
    case '\0':
        lex.pos = skip_nul(lex.reading, lex.text, lex.pos, lex.line);
        return;
    default:
        return lex_operator(lex);
    }
}

} // namespace

void stop_reading(lexer &lex, int line)
{
    note_trouble(lex.reading, "code nested too deep", line, 0);
    lex.pos = lex.text.size();
    lex.stopped = true;
}

void start_lexing(lexer &lex)
{
    lex.pos =
        lex.text.starts_with("#!") ? comment_end(lex.text, 0) : after_byte_order_mark(lex.text);
}

void lex_until(lexer &lex, std::size_t held)
{
    while (lex.pos < lex.text.size() && lex.tokens.size() <= held)
        lex_step(lex);
}

bool is_module_with_html_comments(std::string_view source)
{
    if (source.find("<!--") == std::string_view::npos &&
        source.find("-->") == std::string_view::npos)
        return false;
    std::vector<token> tokens;
    // cppcheck-suppress unassignedVariable ; the lexer notes its trouble there
    source_reading scratch;
    lexer lex{source, false, 0, 1, tokens, scratch};
    start_lexing(lex);
    while (lex.pos < source.size() && !lex.module_statement) {
        lex_step(lex);
        if (tokens.size() > 4096)
            tokens.erase(tokens.begin(), tokens.end() - 2);
    }
    return lex.module_statement;
}

} // namespace javascript

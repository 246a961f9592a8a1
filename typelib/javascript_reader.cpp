// JavaScript (gjs) sources, tokenized as acorn does: whether a '/' starts a
// regular expression is decided by what comes before it (a statement's closing
// parenthesis, a block's closing brace and a prefix operator let one start; a
// value, a postfix operator and an object's closing brace make it a division);
// templates nest through ${ ... }. Then read for gi's imports and the try
// statements that guard them.
#include "program_reader.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace {

enum class token_kind : unsigned char { name, string, op, value };

struct token {
    std::string_view text; // a name, an operator character, a string's contents
    int line;
    token_kind kind;
    bool block; // a '{' or '}' of a block, not of an object or a class
};

constexpr std::size_t no_match = static_cast<std::size_t>(-1);

enum class brace { block, expression, substitution };

struct lexer {
    std::string_view s;
    std::size_t pos = 0;
    int line = 1;
    std::vector<token> &tokens;
    source_reading &reading;
    bool expression_allowed = true; // a '/' here starts a regular expression
    bool after_dot = false;         // a name here is a property, never a keyword
    bool line_has_code = false;     // for "-->", a comment only at a line's start
    bool after_arrow = false;       // the last two operators were "=>"
    std::vector<brace> braces;
    std::vector<bool> statement_parens; // "(" of if, while, for, with
};

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words)
{
    for (const std::string_view w : words) {
        if (word == w)
            return true;
    }
    return false;
}

// Keywords after which an expression, and so a regular expression, may start.
bool keyword_before_expression(std::string_view word)
{
    return is_one_of(word, {"return", "typeof", "instanceof", "in", "of", "new", "delete", "void",
                            "throw", "case", "do", "else", "yield", "await"});
}

void push(lexer &x, token_kind kind, std::string_view text, int line, bool block = false)
{
    x.tokens.push_back({text, line, kind, block});
    x.line_has_code = true;
}

// Whether a '{' here opens a block, as acorn's braceIsBlock decides it.
bool brace_is_block(const lexer &x)
{
    if (x.tokens.empty())
        return true;
    const token &last = x.tokens.back();
    if (last.kind == token_kind::name) {
        // return {...}, class A {...}, an object after any other keyword or a property
        return !x.after_dot && is_one_of(last.text, {"else", "try", "finally", "do"});
    }
    if (last.kind != token_kind::op)
        return false;
    const char c = last.text[0];
    if (c == ')' || c == ';' || x.after_arrow)
        return true;
    if (c == '}' || c == '{')
        return x.braces.empty() || x.braces.back() != brace::expression;
    if (c == ':')
        return !x.braces.empty() && x.braces.back() == brace::block;
    return false;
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
            x.expression_allowed = false;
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
    const std::size_t opening = x.pos;
    const std::size_t start = x.pos;
    while (x.pos < x.s.size()) {
        const char c = x.s[x.pos];
        if (c == '\\') {
            skip_escape(x.s, x.pos, x.line);
        } else if (c == '`') {
            push(x, whole ? token_kind::string : token_kind::value,
                 x.s.substr(start, x.pos - start), line);
            ++x.pos;
            x.expression_allowed = false;
            return;
        } else if (c == '$' && x.pos + 1 < x.s.size() && x.s[x.pos + 1] == '{') {
            push(x, token_kind::value, {}, line);
            x.pos += 2;
            x.braces.push_back(brace::substitution);
            x.expression_allowed = true;
            return;
        } else if (const std::size_t nl = line_end_at(x.s, x.pos)) {
            x.pos += nl;
            ++x.line;
        } else {
            ++x.pos;
        }
    }
    note_trouble(x.reading, "a template literal that does not end", line, line + 1);
    x.pos = end_of_line(x.s, opening);
    x.line = line;
    x.expression_allowed = true;
}

void lex_regex(lexer &x)
{
    const int line = x.line;
    bool in_class = false;
    for (++x.pos; x.pos < x.s.size(); ++x.pos) {
        const char c = x.s[x.pos];
        if (c == '\n' || c == '\r')
            break;
        if (c == '\\' && x.pos + 1 < x.s.size() && x.s[x.pos + 1] != '\n' &&
            x.s[x.pos + 1] != '\r') {
            ++x.pos;
        } else if (c == '[') {
            in_class = true;
        } else if (c == ']') {
            in_class = false;
        } else if (c == '/' && !in_class) {
            ++x.pos;
            while (x.pos < x.s.size() && is_name_byte(static_cast<unsigned char>(x.s[x.pos])))
                ++x.pos;
            push(x, token_kind::value, {}, line);
            x.expression_allowed = false;
            return;
        }
    }
    note_trouble(x.reading, "a regular expression that does not end", line, line + 1);
    x.pos = end_of_line(x.s, x.pos);
}

void lex_operator(lexer &x, char c)
{
    const int line = x.line;
    const bool arrow = c == '>' && !x.tokens.empty() && x.tokens.back().kind == token_kind::op &&
                       x.tokens.back().text[0] == '=' && x.s[x.pos - 1] == '=';
    bool allowed = true;
    bool block = false;
    if (c == '{') {
        const bool is_block = brace_is_block(x);
        x.braces.push_back(is_block ? brace::block : brace::expression);
        block = is_block;
    } else if (c == '}') {
        const brace closed = x.braces.empty() ? brace::block : x.braces.back();
        if (!x.braces.empty())
            x.braces.pop_back();
        if (closed == brace::substitution) {
            ++x.pos;
            lex_template_text(x, false);
            x.after_dot = false;
            x.after_arrow = false;
            return;
        }
        block = closed == brace::block;
        allowed = block;
    } else if (c == '(') {
        const bool statement = !x.tokens.empty() && x.tokens.back().kind == token_kind::name &&
                               !x.after_dot &&
                               is_one_of(x.tokens.back().text, {"if", "while", "for", "with"});
        x.statement_parens.push_back(statement);
    } else if (c == ')') {
        allowed = !x.statement_parens.empty() && x.statement_parens.back();
        if (!x.statement_parens.empty())
            x.statement_parens.pop_back();
    } else if (c == ']') {
        allowed = false;
    } else if ((c == '+' || c == '-') && x.pos + 1 < x.s.size() && x.s[x.pos + 1] == c) {
        // A postfix ++ or -- ends a value; a prefix one starts an expression. One
        // token stands for both characters: no need is read from operators.
        allowed = x.expression_allowed;
        ++x.pos;
    }
    push(x, token_kind::op, x.s.substr(x.pos, 1), line, block);
    ++x.pos;
    x.expression_allowed = allowed;
    x.after_dot = c == '.';
    x.after_arrow = arrow;
}

// "<!--" anywhere, and "-->" where it is the first code of a line, start a
// comment to the line's end, as in a script.
bool starts_line_comment(const lexer &x)
{
    const std::string_view rest = x.s.substr(x.pos);
    return rest.starts_with("<!--") || (!x.line_has_code && rest.starts_with("-->"));
}

void lex(lexer &x)
{
    if (x.s.starts_with("#!"))
        x.pos = end_of_line(x.s, 0);
    while (x.pos < x.s.size()) {
        const auto c = static_cast<unsigned char>(x.s[x.pos]);
        const char next = x.pos + 1 < x.s.size() ? x.s[x.pos + 1] : '\0';
        if (const std::size_t nl = line_end_at(x.s, x.pos)) {
            x.pos += nl;
            ++x.line;
            x.line_has_code = false;
        } else if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
            ++x.pos;
        } else if ((c == '/' && next == '/') || starts_line_comment(x)) {
            x.pos = end_of_line(x.s, x.pos); // also HTML-like comments
        } else if (c == '/' && next == '*') {
            const std::size_t end = x.s.find("*/", x.pos + 2);
            if (end == std::string_view::npos) {
                note_trouble(x.reading, "a comment that does not end", x.line, x.line + 1);
                x.pos = end_of_line(x.s, x.pos);
                continue;
            }
            for (std::size_t p = x.pos; p < end;) {
                const std::size_t line_end = line_end_at(x.s, p);
                x.line += line_end != 0 ? 1 : 0;
                p += line_end != 0 ? line_end : 1;
            }
            x.pos = end + 2;
        } else if (c == '/' && x.expression_allowed) {
            lex_regex(x);
        } else if (c == '\'' || c == '"') {
            lex_string(x);
        } else if (c == '`') {
            ++x.pos;
            lex_template_text(x, true);
        } else if (is_name_byte(c)) {
            // A number is a value, as a name is (".5" is '.' and "5", which reads the same).
            const std::size_t start = x.pos;
            const bool number = c >= '0' && c <= '9';
            while (x.pos < x.s.size() && (is_name_byte(static_cast<unsigned char>(x.s[x.pos])) ||
                                          (number && x.s[x.pos] == '.')))
                ++x.pos;
            const std::string_view word = x.s.substr(start, x.pos - start);
            push(x, number ? token_kind::value : token_kind::name, word, x.line);
            x.expression_allowed = !number && !x.after_dot && keyword_before_expression(word);
            x.after_dot = false;
            x.after_arrow = false;
        } else if (c == '\0') {
            note_trouble(x.reading, "a byte that is not text", x.line, x.line + 1);
            x.pos = end_of_line(x.s, x.pos);
        } else {
            lex_operator(x, static_cast<char>(c));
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

bool is_name(const javascript_reader &r, std::size_t i, std::string_view text = {})
{
    return i < r.tokens.size() && r.tokens[i].kind == token_kind::name &&
           (text.empty() || r.tokens[i].text == text);
}

bool is_op(const javascript_reader &r, std::size_t i, char c)
{
    return i < r.tokens.size() && r.tokens[i].kind == token_kind::op && r.tokens[i].text[0] == c;
}

bool is_string(const javascript_reader &r, std::size_t i)
{
    return i < r.tokens.size() && r.tokens[i].kind == token_kind::string;
}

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
        if (!(is_op(r, k - 1, '{') || is_op(r, k - 1, ',')))
            continue;
        const token &key = r.tokens[k];
        if (with_versions) {
            if ((key.kind == token_kind::name || key.kind == token_kind::string) &&
                is_op(r, k + 1, ':') && is_string(r, k + 2))
                add_event(r, key, &r.tokens[k + 2], form, true);
        } else if (key.kind == token_kind::name) {
            add_event(r, key, nullptr, form, false);
        }
    }
}

// pkg.NAME or imports.package.NAME, with the name at i.
bool is_package_call(const javascript_reader &r, std::size_t i)
{
    if (i < 2 || !is_op(r, i - 1, '.') || !is_op(r, i + 1, '('))
        return false;
    return is_name(r, i - 2, "pkg") || (is_name(r, i - 2, "package") && i >= 4 &&
                                        is_op(r, i - 3, '.') && is_name(r, i - 4, "imports"));
}

void events_at(javascript_reader &r, std::size_t i)
{
    const token &t = r.tokens[i];
    if (t.kind == token_kind::string) {
        // import X from 'gi://NS', import 'gi://NS', import('gi://NS')
        const bool dynamic = i > 1 && is_op(r, i - 1, '(') && is_name(r, i - 2, "import");
        if (i > 0 && (is_name(r, i - 1, "from") || is_name(r, i - 1, "import") || dynamic))
            add_gi_url_event(r, t);
        // import('./module.js'): a module of the program, which a try may do without.
        if (dynamic && (t.text.starts_with("./") || t.text.starts_with("../"))) {
            std::string_view path = t.text;
            for (const std::string_view suffix : {".js", ".mjs"}) {
                if (path.ends_with(suffix))
                    path.remove_suffix(suffix.size());
            }
            r.reading.modules.push_back({{std::string(path)}, t.line, current_guard(r), -1});
        }
        return;
    }
    if (t.kind != token_kind::name)
        return;
    if (t.text == "imports" && is_op(r, i + 1, '.') && is_name(r, i + 2) &&
        !is_one_of(r.tokens[i + 2].text, {"gi", "package", "searchPath"})) {
        // imports.a.b, Me.imports.a.b: a module of the program, a/b.js, or a
        // property of a/b.js or of a.js.
        module_load load{{}, t.line, current_guard(r), -1};
        std::string path;
        for (std::size_t k = i + 2; is_name(r, k); k += 2) {
            path.append(path.empty() ? "" : "/").append(r.tokens[k].text);
            load.candidates.push_back(path);
            if (!is_op(r, k + 1, '.'))
                break;
        }
        std::reverse(load.candidates.begin(), load.candidates.end());
        r.reading.modules.push_back(std::move(load));
        return;
    }
    if (t.text == "imports" && is_op(r, i + 1, '.') && is_name(r, i + 2, "gi") &&
        !(i > 0 && is_op(r, i - 1, '.'))) {
        if (is_op(r, i + 3, '.') && is_name(r, i + 4, "versions")) {
            // gjs records the version for the file's loads and loads nothing.
            need_event *e = nullptr;
            if (is_op(r, i + 5, '.') && is_name(r, i + 6) && is_op(r, i + 7, '=') &&
                is_string(r, i + 8)) {
                e = add_event(r, r.tokens[i + 6], &r.tokens[i + 8], "imports.gi.versions", true);
            } else if (is_op(r, i + 5, '[') && is_string(r, i + 6) && is_op(r, i + 7, ']') &&
                       is_op(r, i + 8, '=') && is_string(r, i + 9)) {
                e = add_event(r, r.tokens[i + 6], &r.tokens[i + 9], "imports.gi.versions", true);
            }
            if (e)
                e->version_only = true;
            return;
        }
        if (is_op(r, i + 3, '.') && is_name(r, i + 4)) {
            add_event(r, r.tokens[i + 4], nullptr, "imports.gi", false);
            return;
        }
        // const {NS, Other: Alias} = imports.gi
        if (i >= 2 && is_op(r, i - 1, '=') && is_op(r, i - 2, '}') && r.match[i - 2] != no_match)
            add_object_keys(r, r.match[i - 2], i - 2, "imports.gi", false);
        return;
    }
    // pkg.require({...}), imports.package.require({...})
    if (t.text == "require" && is_package_call(r, i) && is_op(r, i + 2, '{') &&
        r.match[i + 2] != no_match) {
        add_object_keys(r, i + 2, r.match[i + 2], "pkg.require", true);
        return;
    }
    const bool require_symbol = t.text == "requireSymbol";
    if ((require_symbol || t.text == "checkSymbol") && is_package_call(r, i) &&
        is_string(r, i + 2)) {
        const bool versioned = is_op(r, i + 3, ',') && is_string(r, i + 4);
        // checkSymbol answers whether the library is there: the program goes on.
        need_event *e = add_event(r, r.tokens[i + 2], versioned ? &r.tokens[i + 4] : nullptr,
                                  require_symbol ? "pkg.requireSymbol" : "pkg.checkSymbol",
                                  versioned, !require_symbol);
        if (e && !require_symbol)
            e->checked_at = t.line;
        const std::size_t call = is_name(r, i - 2, "pkg") ? i - 2 : i - 4;
        if (!require_symbol && call >= 2 && is_op(r, call - 1, '=') && is_name(r, call - 2) &&
            !(call >= 3 && is_op(r, call - 3, '.'))) {
            r.check_names.push_back(
                {r.tokens[call - 2].text, {0, r.tokens[i + 2].text, r.tokens[i].line}});
        }
    }
}

// The last token of the statement that starts at first: a block, or up to its ';'.
std::size_t statement_end(const javascript_reader &r, std::size_t first)
{
    if (is_op(r, first, '{') && r.match[first] != no_match)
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
    if (!is_name(r, i, "if") || !is_op(r, i + 1, '(') || r.match[i + 1] == no_match ||
        (i > 0 && is_op(r, i - 1, '.')))
        return;
    const std::size_t close = r.match[i + 1];
    const std::size_t first = i + 2;
    checked_region region{0, {}, 0};
    if (close == first + 1 && is_name(r, first)) {
        for (const auto &[bound, checked] : r.check_names) {
            if (bound == r.tokens[first].text)
                region = checked;
        }
    } else {
        const std::size_t name = is_name(r, first, "pkg") ? first + 2 : first + 4;
        if (is_name(r, name, "checkSymbol") && is_package_call(r, name) &&
            r.match[name + 1] == close - 1 && is_string(r, name + 2))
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
        while (last > open && is_op(r, last, ';'))
            --last;
        if (last <= open)
            return settle(handler_end::goes_on);
        if (!(is_op(r, last, '}') && r.tokens[last].block && r.match[last] != no_match &&
              r.match[last] > open))
            break;
        // The body of an if, a loop or else is one path: another reaches the end.
        const std::size_t inner = r.match[last];
        if (!(is_op(r, inner - 1, ';') || is_op(r, inner - 1, '{') || is_op(r, inner - 1, '}')))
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
    if (is_name(r, start, "throw"))
        return settle(handler_end::rethrows);
    if (is_name(r, start, "System") && is_op(r, start + 1, '.') && is_name(r, start + 2, "exit") &&
        is_op(r, start + 3, '('))
        return settle(handler_end::exits);
    if (is_name(r, start, "imports") && is_op(r, start + 1, '.') &&
        is_name(r, start + 2, "system") && is_op(r, start + 3, '.') &&
        is_name(r, start + 4, "exit") && is_op(r, start + 5, '('))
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
        if (is_name(r, i, "try") && is_op(r, i + 1, '{') && r.match[i + 1] != no_match) {
            r.reading.tries.push_back({current_guard(r), -1, {}});
            const int index = static_cast<int>(r.reading.tries.size()) - 1;
            const std::size_t body_end = r.match[i + 1];
            std::size_t open = body_end + 2;
            if (is_name(r, body_end + 1, "catch") && is_op(r, open, '(') &&
                r.match[open] != no_match)
                open = r.match[open] + 1;
            if (is_name(r, body_end + 1, "catch") && is_op(r, open, '{') &&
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
    lexer x{source, 0, 1, tokens, reading, true, false, false, false, {}, {}};
    lex(x);
    javascript_reader r{tokens, {}, reading, {}, std::vector<signed char>(tokens.size(), -1),
                        {},     {}};
    match_brackets(r);
    read_tokens(r);
}

#include "program_needs.h"

#include <cstring>
#include <initializer_list>

namespace {

enum class token_kind { name, string, op };

struct token {
    token_kind kind;
    int line;
    const char *text; // a name or an operator character; a string's contents
    gsize size;
};

// A Python logical line: tokens [first, end), and its indentation.
struct logical_line {
    guint first;
    guint end;
    int indent;
};

// A need as the file states it, before the file's needs are decided.
struct need_event {
    const char *name;
    gsize name_size;
    const char *version; // nullptr: none stated
    gsize version_size;
    int line;
    const char *form;
    bool optional;
};

// An open try: the events met in its body, and whether a handler takes a
// failed import or require.
struct try_frame {
    int indent;     // Python: the try's indentation
    guint depth;    // JavaScript: the brace depth inside its body
    bool in_body;   // not yet at its handlers
    bool catches;   // a handler takes the failure
    GArray *events; // guint indices into the events
};

struct reader {
    const char *s;
    gsize n;
    gsize pos;
    int line;
    GArray *tokens; // token
    GArray *events; // need_event
    const char *stopped;
    int stopped_line;
};

bool is_name_byte(unsigned char c)
{
    return g_ascii_isalnum(c) || c == '_' || c == '$' || c >= 0x80;
}

void push_token(reader &r, token_kind kind, const char *text, gsize size, int line)
{
    const token t{kind, line, text, size};
    g_array_append_val(r.tokens, t);
}

const token *token_at(const reader &r, guint i)
{
    return i < r.tokens->len ? &g_array_index(r.tokens, token, i) : nullptr;
}

bool is(const reader &r, guint i, token_kind kind, const char *text)
{
    const token *t = token_at(r, i);
    return (t != nullptr) && t->kind == kind &&
           ((text == nullptr) ||
            (t->size == std::strlen(text) && std::memcmp(t->text, text, t->size) == 0));
}

bool is_name(const reader &r, guint i, const char *text = nullptr)
{
    return is(r, i, token_kind::name, text);
}

bool is_op(const reader &r, guint i, const char *text)
{
    return is(r, i, token_kind::op, text);
}

bool is_string(const reader &r, guint i)
{
    return is(r, i, token_kind::string, nullptr);
}

void stop(reader &r, const char *why)
{
    if (!r.stopped) {
        r.stopped = why;
        r.stopped_line = r.line;
    }
    r.pos = r.n;
}

// A namespace is an identifier; a version, letters, digits, '.', '_' and '-':
// anything else is no need, and never reaches a dependency line.
bool is_namespace(const char *text, gsize size)
{
    if (size == 0 || g_ascii_isdigit(text[0]))
        return false;
    for (gsize i = 0; i < size; ++i) {
        if (!g_ascii_isalnum(text[i]) && text[i] != '_')
            return false;
    }
    return true;
}

bool is_version(const char *text, gsize size)
{
    if (size == 0)
        return false;
    for (gsize i = 0; i < size; ++i) {
        if (!g_ascii_isalnum(text[i]) && text[i] != '.' && text[i] != '_' && text[i] != '-')
            return false;
    }
    return true;
}

void add_event(reader &r, const token &name, const token *version, const char *form,
               bool optional = false)
{
    if (!is_namespace(name.text, name.size) ||
        (version != nullptr && !is_version(version->text, version->size)))
        return;
    const need_event e{name.text,
                       name.size,
                       version ? version->text : nullptr,
                       version ? version->size : 0,
                       version ? version->line : name.line,
                       form,
                       optional};
    g_array_append_val(r.events, e);
}

// ---- Python ----

// A string from its opening quote at r.pos; raw strings keep their backslashes,
// which still escape a quote.
void lex_python_string(reader &r, int line)
{
    const char quote = r.s[r.pos];
    const bool triple = r.pos + 2 < r.n && r.s[r.pos + 1] == quote && r.s[r.pos + 2] == quote;
    r.pos += triple ? 3 : 1;
    const gsize start = r.pos;
    while (r.pos < r.n) {
        const char c = r.s[r.pos];
        if (c == '\\' && r.pos + 1 < r.n) {
            r.line += r.s[r.pos + 1] == '\n' ? 1 : 0;
            r.pos += 2;
        } else if (c == quote && (!triple || (r.pos + 2 < r.n && r.s[r.pos + 1] == quote &&
                                              r.s[r.pos + 2] == quote))) {
            push_token(r, token_kind::string, r.s + start, r.pos - start, line);
            r.pos += triple ? 3 : 1;
            return;
        } else if (c == '\n' && !triple) {
            break;
        } else if (c == '\0') {
            stop(r, "a byte that is not text");
            return;
        } else {
            r.line += c == '\n' ? 1 : 0;
            ++r.pos;
        }
    }
    r.line = line;
    stop(r, "a string that does not end");
}

bool is_string_prefix(const char *text, gsize size)
{
    if (size == 0 || size > 2)
        return false;
    char lower[3] = {0, 0, 0};
    for (gsize i = 0; i < size; ++i)
        lower[i] = g_ascii_tolower(text[i]);
    for (const char *prefix : {"r", "u", "b", "f", "br", "rb", "fr", "rf"}) {
        if (std::strcmp(lower, prefix) == 0)
            return true;
    }
    return false;
}

void lex_python(reader &r, GArray *lines)
{
    int depth = 0; // open brackets: a line goes on past its end
    bool at_line_start = true;
    logical_line current{0, 0, 0};
    const auto end_line = [&] {
        current.end = r.tokens->len;
        if (current.end > current.first)
            g_array_append_val(lines, current);
        current = {r.tokens->len, 0, 0};
        at_line_start = true;
    };
    while (r.pos < r.n) {
        const unsigned char c = static_cast<unsigned char>(r.s[r.pos]);
        if (at_line_start && depth == 0) {
            int indent = 0;
            while (r.pos < r.n && (r.s[r.pos] == ' ' || r.s[r.pos] == '\t' || r.s[r.pos] == '\f')) {
                indent = r.s[r.pos] == '\t' ? (indent / 8 + 1) * 8 : indent + 1;
                ++r.pos;
            }
            if (r.pos >= r.n)
                break;
            const char next = r.s[r.pos];
            if (next == '\n') {
                ++r.line;
                ++r.pos;
            } else if (next == '\r') {
                ++r.pos;
            } else if (next == '#') {
                // A comment line is a blank one.
                while (r.pos < r.n && r.s[r.pos] != '\n')
                    ++r.pos;
            } else {
                at_line_start = false;
                current = {r.tokens->len, 0, indent};
            }
            continue;
        }
        if (c == '\0') {
            stop(r, "a byte that is not text");
        } else if (c == '#') {
            while (r.pos < r.n && r.s[r.pos] != '\n')
                ++r.pos;
        } else if (c == '\\' && r.pos + 1 < r.n && r.s[r.pos + 1] == '\n') {
            r.pos += 2;
            ++r.line;
        } else if (c == '\n') {
            ++r.line;
            ++r.pos;
            if (depth == 0)
                end_line();
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\\') {
            ++r.pos;
        } else if (c == '\'' || c == '"') {
            lex_python_string(r, r.line);
        } else if (is_name_byte(c) && !g_ascii_isdigit(c)) {
            const gsize start = r.pos;
            while (r.pos < r.n && is_name_byte(static_cast<unsigned char>(r.s[r.pos])))
                ++r.pos;
            if (r.pos < r.n && (r.s[r.pos] == '\'' || r.s[r.pos] == '"') &&
                is_string_prefix(r.s + start, r.pos - start)) {
                lex_python_string(r, r.line);
            } else {
                push_token(r, token_kind::name, r.s + start, r.pos - start, r.line);
            }
        } else if (g_ascii_isdigit(c)) {
            while (r.pos < r.n &&
                   (is_name_byte(static_cast<unsigned char>(r.s[r.pos])) || r.s[r.pos] == '.'))
                ++r.pos;
        } else {
            if (c == '(' || c == '[' || c == '{') {
                ++depth;
            } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
                --depth;
            }
            push_token(r, token_kind::op, r.s + r.pos, 1, r.line);
            ++r.pos;
        }
    }
    if (r.tokens->len > current.first)
        end_line();
}

// The needs that the tokens from i on state, as far as the line's end.
void python_events_at(reader &r, guint i, guint end)
{
    const auto in_line = [&](guint k) { return k < end; };
    // gi.require_version('NS', 'V'), or require_version imported alone.
    if (is_name(r, i, "require_version") &&
        (i == 0 || !is_op(r, i - 1, ".") || (i >= 2 && is_name(r, i - 2, "gi")))) {
        if (in_line(i + 5) && is_op(r, i + 1, "(") && is_string(r, i + 2) && is_op(r, i + 3, ",") &&
            is_string(r, i + 4))
            add_event(r, *token_at(r, i + 2), token_at(r, i + 4), "gi.require_version");
        return;
    }
    if (is_name(r, i, "require_versions") &&
        (i == 0 || !is_op(r, i - 1, ".") || (i >= 2 && is_name(r, i - 2, "gi")))) {
        if (!is_op(r, i + 1, "(") || !is_op(r, i + 2, "{"))
            return;
        for (guint k = i + 3;
             in_line(k + 2) && is_string(r, k) && is_op(r, k + 1, ":") && is_string(r, k + 2);
             k += is_op(r, k + 3, ",") ? 4 : 3)
            add_event(r, *token_at(r, k), token_at(r, k + 2), "gi.require_versions");
        return;
    }
    const bool gi_repository =
        is_name(r, i + 1, "gi") && is_op(r, i + 2, ".") && is_name(r, i + 3, "repository");
    if (is_name(r, i, "from") && gi_repository) {
        if (is_op(r, i + 4, ".") && is_name(r, i + 5) && is_name(r, i + 6, "import")) {
            add_event(r, *token_at(r, i + 5), nullptr, "from gi.repository.NS import");
            return;
        }
        if (!is_name(r, i + 4, "import"))
            return;
        guint k = i + 5 + (is_op(r, i + 5, "(") ? 1 : 0);
        while (in_line(k) && is_name(r, k)) {
            add_event(r, *token_at(r, k), nullptr, "from gi.repository import");
            k += is_name(r, k + 1, "as") ? 3 : 1;
            if (!is_op(r, k, ","))
                break;
            ++k;
        }
        return;
    }
    if ((is_name(r, i, "import") || (is_op(r, i, ",") && i > 0)) && gi_repository &&
        is_op(r, i + 4, ".") && is_name(r, i + 5))
        add_event(r, *token_at(r, i + 5), nullptr, "import gi.repository.NS");
}

// The handlers that take the failure of an import or a require_version.
bool python_handler_catches(const reader &r, guint i, guint end)
{
    if (is_op(r, i + 1, ":"))
        return true; // a bare except
    for (guint k = i + 1; k < end && !is_op(r, k, ":"); ++k) {
        for (const char *caught :
             {"ImportError", "ModuleNotFoundError", "ValueError", "Exception", "BaseException"}) {
            if (is_name(r, k, caught))
                return true;
        }
        if (is_name(r, k, "as"))
            break;
    }
    return false;
}

void close_frame(reader &r, try_frame &frame)
{
    for (guint k = 0; frame.catches && k < frame.events->len; ++k)
        g_array_index(r.events, need_event, g_array_index(frame.events, guint, k)).optional = true;
    g_array_free(frame.events, TRUE);
}

void add_to_open_frames(GArray *frames, guint event, int indent, bool same_line_try)
{
    for (guint f = 0; f < frames->len; ++f) {
        try_frame &frame = g_array_index(frames, try_frame, f);
        const bool last = f + 1 == frames->len;
        if (frame.in_body && (indent > frame.indent || (last && same_line_try)))
            g_array_append_val(frame.events, event);
    }
}

void read_python(reader &r)
{
    GArray *lines = g_array_new(FALSE, FALSE, sizeof(logical_line));
    lex_python(r, lines);
    GArray *frames = g_array_new(FALSE, FALSE, sizeof(try_frame));
    for (guint l = 0; l < lines->len; ++l) {
        const logical_line &line = g_array_index(lines, logical_line, l);
        const guint first = line.first;
        while (frames->len > 0) {
            try_frame &top = g_array_index(frames, try_frame, frames->len - 1);
            if (line.indent > top.indent)
                break;
            if (line.indent == top.indent && is_name(r, first, "except")) {
                top.catches = top.catches || python_handler_catches(r, first, line.end);
                top.in_body = false;
                break;
            }
            if (line.indent == top.indent &&
                (is_name(r, first, "else") || is_name(r, first, "finally"))) {
                top.in_body = false;
                break;
            }
            close_frame(r, top);
            g_array_set_size(frames, frames->len - 1);
        }
        const bool opens_try = is_name(r, first, "try") && is_op(r, first + 1, ":");
        if (opens_try) {
            const try_frame frame{line.indent, 0, true, false,
                                  g_array_new(FALSE, FALSE, sizeof(guint))};
            g_array_append_val(frames, frame);
        }
        for (guint i = first; i < line.end; ++i) {
            const guint before = r.events->len;
            python_events_at(r, i, line.end);
            for (guint e = before; e < r.events->len; ++e)
                add_to_open_frames(frames, e, line.indent, opens_try);
        }
    }
    while (frames->len > 0) {
        close_frame(r, g_array_index(frames, try_frame, frames->len - 1));
        g_array_set_size(frames, frames->len - 1);
    }
    g_array_free(frames, TRUE);
    g_array_free(lines, TRUE);
}

// ---- JavaScript ----

bool is_keyword_before_expression(const token &t)
{
    for (const char *keyword : {"return", "typeof", "instanceof", "in", "of", "new", "delete",
                                "void", "throw", "case", "do", "else", "yield", "await"}) {
        if (t.size == std::strlen(keyword) && std::memcmp(t.text, keyword, t.size) == 0)
            return true;
    }
    return false;
}

// A '/' starts a regular expression where an expression may start: after an
// operator or a keyword, not after a name, a number, a string or a closing bracket.
bool slash_starts_regex(const reader &r)
{
    if (r.tokens->len == 0)
        return true;
    const token &last = g_array_index(r.tokens, token, r.tokens->len - 1);
    if (last.kind == token_kind::name)
        return is_keyword_before_expression(last);
    if (last.kind == token_kind::string)
        return false;
    return !(last.text[0] == ')' || last.text[0] == ']' || last.text[0] == '}');
}

void skip_regex(reader &r)
{
    bool in_class = false;
    for (++r.pos; r.pos < r.n; ++r.pos) {
        const char c = r.s[r.pos];
        if (c == '\\') {
            ++r.pos;
        } else if (c == '\n') {
            stop(r, "a regular expression that does not end");
            return;
        } else if (c == '[') {
            in_class = true;
        } else if (c == ']') {
            in_class = false;
        } else if (c == '/' && !in_class) {
            ++r.pos;
            while (r.pos < r.n && is_name_byte(static_cast<unsigned char>(r.s[r.pos])))
                ++r.pos;
            return;
        }
    }
    stop(r, "a regular expression that does not end");
}

void lex_js_string(reader &r)
{
    const char quote = r.s[r.pos];
    const int line = r.line;
    const gsize start = ++r.pos;
    while (r.pos < r.n) {
        const char c = r.s[r.pos];
        if (c == '\\' && r.pos + 1 < r.n) {
            r.line += r.s[r.pos + 1] == '\n' ? 1 : 0;
            r.pos += 2;
        } else if (c == quote) {
            push_token(r, token_kind::string, r.s + start, r.pos - start, line);
            ++r.pos;
            return;
        } else if (c == '\n') {
            break;
        } else {
            ++r.pos;
        }
    }
    stop(r, "a string that does not end");
}

// Template text from r.pos up to its end or its next "${"; true at "${".
bool skip_template_text(reader &r)
{
    while (r.pos < r.n) {
        const char c = r.s[r.pos];
        if (c == '\\') {
            r.pos += 2;
        } else if (c == '`') {
            ++r.pos;
            return false;
        } else if (c == '$' && r.pos + 1 < r.n && r.s[r.pos + 1] == '{') {
            r.pos += 2;
            return true;
        } else {
            r.line += c == '\n' ? 1 : 0;
            ++r.pos;
        }
    }
    stop(r, "a template literal that does not end");
    return false;
}

// A literal that stands for a value, and so makes a next '/' a division.
void push_value(reader &r, int line)
{
    push_token(r, token_kind::string, "", 0, line);
}

void lex_javascript(reader &r)
{
    guint depth = 0;                                              // open braces
    GArray *templates = g_array_new(FALSE, FALSE, sizeof(guint)); // depths of open "${"
    // Template text up to its end (a value) or its next "${" (code, to its "}").
    const auto template_text = [&](int line) {
        if (skip_template_text(r)) {
            g_array_append_val(templates, depth);
            ++depth;
        } else {
            push_value(r, line);
        }
    };
    while (r.pos < r.n) {
        const unsigned char c = static_cast<unsigned char>(r.s[r.pos]);
        const unsigned char next = r.pos + 1 < r.n ? static_cast<unsigned char>(r.s[r.pos + 1]) : 0;
        if (c == '\0') {
            stop(r, "a byte that is not text");
        } else if (c == '\n') {
            ++r.line;
            ++r.pos;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++r.pos;
        } else if (c == '/' && next == '/') {
            while (r.pos < r.n && r.s[r.pos] != '\n')
                ++r.pos;
        } else if (c == '/' && next == '*') {
            const char *end =
                g_strstr_len(r.s + r.pos + 2, static_cast<gssize>(r.n - r.pos - 2), "*/");
            if (!end) {
                stop(r, "a comment that does not end");
                break;
            }
            for (const char *p = r.s + r.pos; p < end; ++p)
                r.line += *p == '\n' ? 1 : 0;
            r.pos = static_cast<gsize>(end - r.s) + 2;
        } else if (c == '/' && slash_starts_regex(r)) {
            const int line = r.line;
            skip_regex(r);
            push_value(r, line);
        } else if (c == '\'' || c == '"') {
            lex_js_string(r);
        } else if (c == '`') {
            ++r.pos;
            template_text(r.line);
        } else if (c == '}' && templates->len > 0 &&
                   g_array_index(templates, guint, templates->len - 1) + 1 == depth) {
            --depth;
            g_array_set_size(templates, templates->len - 1);
            ++r.pos;
            template_text(r.line);
        } else if (is_name_byte(c) || (c == '.' && g_ascii_isdigit(next))) {
            // Names, and numbers, which are values too.
            const gsize start = r.pos;
            while (r.pos < r.n && (is_name_byte(static_cast<unsigned char>(r.s[r.pos])) ||
                                   (g_ascii_isdigit(c) && r.s[r.pos] == '.') ||
                                   (c == '.' && r.s[r.pos] == '.' && r.pos == start)))
                ++r.pos;
            push_token(r, token_kind::name, r.s + start, r.pos - start, r.line);
        } else {
            if (c == '{') {
                ++depth;
            } else if (c == '}' && depth > 0) {
                --depth;
            }
            push_token(r, token_kind::op, r.s + r.pos, 1, r.line);
            ++r.pos;
        }
    }
    g_array_free(templates, TRUE);
}

// "gi://NS?version=V": the namespace and the version, as tokens of their own.
void add_gi_url_event(reader &r, const token &url, const char *form)
{
    constexpr gsize scheme = 5; // "gi://"
    if (url.size <= scheme || std::memcmp(url.text, "gi://", scheme) != 0)
        return;
    const char *name = url.text + scheme;
    const char *end = url.text + url.size;
    const char *query =
        static_cast<const char *>(std::memchr(name, '?', static_cast<gsize>(end - name)));
    const token ns{token_kind::string, url.line, name,
                   static_cast<gsize>((query ? query : end) - name)};
    token version{token_kind::string, url.line, nullptr, 0};
    for (const char *p = query; p && p < end;) {
        const char *amp =
            static_cast<const char *>(std::memchr(p + 1, '&', static_cast<gsize>(end - p - 1)));
        const char *field_end = amp ? amp : end;
        if (field_end - (p + 1) >= 8 && std::memcmp(p + 1, "version=", 8) == 0) {
            version.text = p + 9;
            version.size = static_cast<gsize>(field_end - version.text);
        }
        p = amp;
    }
    add_event(r, ns, version.text ? &version : nullptr, form);
}

// The keys of a "{...}" pattern or object whose braces are at open and close.
void add_object_keys(reader &r, guint open, guint close, const char *form, bool with_versions)
{
    guint depth = 0;
    for (guint k = open + 1; k < close; ++k) {
        if (is_op(r, k, "{") || is_op(r, k, "[") || is_op(r, k, "(")) {
            ++depth;
        } else if ((is_op(r, k, "}") || is_op(r, k, "]") || is_op(r, k, ")")) && depth > 0) {
            --depth;
        }
        if (depth > 0 || !(is_op(r, k - 1, "{") || is_op(r, k - 1, ",")))
            continue;
        const token *key = token_at(r, k);
        if (key->kind == token_kind::op)
            continue;
        if (with_versions) {
            if (is_op(r, k + 1, ":") && is_string(r, k + 2))
                add_event(r, *key, token_at(r, k + 2), form);
        } else if (key->kind == token_kind::name) {
            add_event(r, *key, nullptr, form);
        }
    }
}

// The index of the bracket that closes the one at open, or 0.
guint closing_bracket(const reader &r, guint open)
{
    guint depth = 0;
    for (guint k = open; k < r.tokens->len; ++k) {
        const token &t = g_array_index(r.tokens, token, k);
        if (t.kind != token_kind::op)
            continue;
        if (t.text[0] == '{' || t.text[0] == '(' || t.text[0] == '[') {
            ++depth;
        } else if ((t.text[0] == '}' || t.text[0] == ')' || t.text[0] == ']') && --depth == 0) {
            return k;
        }
    }
    return 0;
}

// The index of the bracket that opens the one that closes at close, or -1.
gint opening_bracket(const reader &r, guint close)
{
    guint depth = 0;
    for (guint k = close + 1; k-- > 0;) {
        const token &t = g_array_index(r.tokens, token, k);
        if (t.kind != token_kind::op)
            continue;
        if (t.text[0] == '}' || t.text[0] == ')' || t.text[0] == ']') {
            ++depth;
        } else if ((t.text[0] == '{' || t.text[0] == '(' || t.text[0] == '[') && --depth == 0) {
            return static_cast<gint>(k);
        }
    }
    return -1;
}

void javascript_events_at(reader &r, guint i)
{
    const token &t = g_array_index(r.tokens, token, i);
    if (t.kind == token_kind::string) {
        // import X from 'gi://NS', import 'gi://NS', import('gi://NS')
        if (i > 0 && (is_name(r, i - 1, "from") || is_name(r, i - 1, "import") ||
                      (is_op(r, i - 1, "(") && i > 1 && is_name(r, i - 2, "import"))))
            add_gi_url_event(r, t, "import from 'gi://'");
        return;
    }
    if (is_name(r, i, "imports") && is_op(r, i + 1, ".") && is_name(r, i + 2, "gi")) {
        if (is_op(r, i + 3, ".") && is_name(r, i + 4, "versions")) {
            if (is_op(r, i + 5, ".") && is_name(r, i + 6) && is_op(r, i + 7, "=") &&
                is_string(r, i + 8)) {
                add_event(r, *token_at(r, i + 6), token_at(r, i + 8), "imports.gi.versions");
            } else if (is_op(r, i + 5, "[") && is_string(r, i + 6) && is_op(r, i + 7, "]") &&
                       is_op(r, i + 8, "=") && is_string(r, i + 9)) {
                add_event(r, *token_at(r, i + 6), token_at(r, i + 9), "imports.gi.versions");
            }
            return;
        }
        if (is_op(r, i + 3, ".") && is_name(r, i + 4)) {
            add_event(r, *token_at(r, i + 4), nullptr, "imports.gi");
            return;
        }
        // const {NS, Other: Alias} = imports.gi
        if (i >= 2 && is_op(r, i - 1, "=") && is_op(r, i - 2, "}")) {
            const gint open = opening_bracket(r, i - 2);
            if (open >= 0)
                add_object_keys(r, static_cast<guint>(open), i - 2, "imports.gi", false);
        }
        return;
    }
    // pkg.require({...}), imports.package.require({...})
    if (is_name(r, i, "require") && i >= 2 && is_op(r, i - 1, ".") &&
        (is_name(r, i - 2, "pkg") || is_name(r, i - 2, "package")) && is_op(r, i + 1, "(") &&
        is_op(r, i + 2, "{")) {
        const guint close = closing_bracket(r, i + 2);
        if (close > 0)
            add_object_keys(r, i + 2, close, "pkg.require", true);
        return;
    }
    const bool require_symbol = is_name(r, i, "requireSymbol");
    if ((require_symbol || is_name(r, i, "checkSymbol")) && i >= 2 && is_op(r, i - 1, ".") &&
        is_name(r, i - 2, "pkg") && is_op(r, i + 1, "(") && is_string(r, i + 2)) {
        const bool versioned = is_op(r, i + 3, ",") && is_string(r, i + 4);
        add_event(r, *token_at(r, i + 2), versioned ? token_at(r, i + 4) : nullptr,
                  require_symbol ? "pkg.requireSymbol" : "pkg.checkSymbol", !require_symbol);
    }
}

void read_javascript(reader &r)
{
    lex_javascript(r);
    GArray *frames = g_array_new(FALSE, FALSE, sizeof(try_frame));
    guint depth = 0;
    for (guint i = 0; i < r.tokens->len; ++i) {
        if (is_op(r, i, "{")) {
            ++depth;
        } else if (is_op(r, i, "}") && depth > 0) {
            --depth;
            while (frames->len > 0) {
                try_frame &top = g_array_index(frames, try_frame, frames->len - 1);
                if (top.depth <= depth)
                    break;
                top.catches = is_name(r, i + 1, "catch");
                close_frame(r, top);
                g_array_set_size(frames, frames->len - 1);
            }
        }
        if (is_name(r, i, "try") && is_op(r, i + 1, "{")) {
            const try_frame frame{0, depth + 1, true, false,
                                  g_array_new(FALSE, FALSE, sizeof(guint))};
            g_array_append_val(frames, frame);
        }
        const guint before = r.events->len;
        javascript_events_at(r, i);
        for (guint e = before; e < r.events->len; ++e) {
            for (guint f = 0; f < frames->len; ++f)
                g_array_append_val(g_array_index(frames, try_frame, f).events, e);
        }
    }
    for (guint f = 0; f < frames->len; ++f)
        close_frame(r, g_array_index(frames, try_frame, f)); // a try the file never closed
    g_array_free(frames, TRUE);
}

// ---- deciding ----

bool same(const char *a, gsize a_size, const char *b, gsize b_size)
{
    return a_size == b_size && std::memcmp(a, b, a_size) == 0;
}

// The first version that a required event states for the namespace, or nullptr.
const need_event *required_version(const reader &r, const need_event &of)
{
    for (guint k = 0; k < r.events->len; ++k) {
        const need_event &e = g_array_index(r.events, need_event, k);
        if (!e.optional && e.version && same(e.name, e.name_size, of.name, of.name_size))
            return &e;
    }
    return nullptr;
}

// An optional event's version: its own, or one that another optional event of
// the namespace states.
const need_event *optional_version(const reader &r, const need_event &of)
{
    if (of.version)
        return &of;
    for (guint k = 0; k < r.events->len; ++k) {
        const need_event &e = g_array_index(r.events, need_event, k);
        if (e.optional && e.version && same(e.name, e.name_size, of.name, of.name_size))
            return &e;
    }
    return nullptr;
}

bool already_listed(GArray *needs, const need_event &e, const need_event *version, bool optional)
{
    for (guint k = 0; k < needs->len; ++k) {
        const program_need &n = g_array_index(needs, program_need, k);
        if (!same(n.name, std::strlen(n.name), e.name, e.name_size))
            continue;
        if (!optional && !n.optional)
            return true; // each required namespace once
        if (optional && !n.optional &&
            (!version || (n.version && same(n.version, std::strlen(n.version), version->version,
                                            version->version_size))))
            return true; // required already, in that version or in any
        if (optional && n.optional &&
            ((!version && !n.version) ||
             (version && n.version &&
              same(n.version, std::strlen(n.version), version->version, version->version_size))))
            return true;
    }
    return false;
}

void add_need(GArray *needs, const need_event &e, const need_event *version, bool optional)
{
    const need_event &source = version ? *version : e;
    const program_need need{g_strndup(e.name, e.name_size),
                            version ? g_strndup(version->version, version->version_size) : nullptr,
                            optional, source.line, source.form};
    g_array_append_val(needs, need);
}

GArray *decide(const reader &r)
{
    GArray *needs = g_array_new(FALSE, FALSE, sizeof(program_need));
    for (guint k = 0; k < r.events->len; ++k) {
        const need_event &e = g_array_index(r.events, need_event, k);
        const need_event *version = required_version(r, e);
        if (!e.optional && !already_listed(needs, e, version, false))
            add_need(needs, e, version, false);
    }
    for (guint k = 0; k < r.events->len; ++k) {
        const need_event &e = g_array_index(r.events, need_event, k);
        if (!e.optional)
            continue;
        const need_event *version = optional_version(r, e);
        if (!version)
            version = required_version(r, e);
        if (!already_listed(needs, e, version, true))
            add_need(needs, e, version, true);
    }
    return needs;
}

bool names_interpreter(const char *line, gsize size, const char *interpreter)
{
    // The program's own name, or its name after env: /usr/bin/python3, env -S gjs -m.
    const gsize length = std::strlen(interpreter);
    for (gsize i = 0; i + length <= size; ++i) {
        if (std::memcmp(line + i, interpreter, length) != 0)
            continue;
        const bool starts =
            i == 0 || line[i - 1] == '/' || line[i - 1] == ' ' || line[i - 1] == '\t';
        if (starts)
            return true;
    }
    return false;
}

} // namespace

bool program_language_of(const gchar *path, const char *head, gsize head_size,
                         program_language &language)
{
    if (g_str_has_suffix(path, ".py") || g_str_has_suffix(path, ".pyw")) {
        language = program_language::python;
        return true;
    }
    if (g_str_has_suffix(path, ".js") || g_str_has_suffix(path, ".mjs")) {
        language = program_language::javascript;
        return true;
    }
    if (head_size < 2 || head[0] != '#' || head[1] != '!')
        return false;
    const char *end = static_cast<const char *>(std::memchr(head, '\n', head_size));
    const gsize line = end ? static_cast<gsize>(end - head) : head_size;
    if (names_interpreter(head + 2, line - 2, "python")) {
        language = program_language::python;
        return true;
    }
    if (names_interpreter(head + 2, line - 2, "gjs")) {
        language = program_language::javascript;
        return true;
    }
    return false;
}

program_reading read_program(const char *source, gsize size, program_language language)
{
    reader r{source,
             size,
             0,
             1,
             g_array_new(FALSE, FALSE, sizeof(token)),
             g_array_new(FALSE, FALSE, sizeof(need_event)),
             nullptr,
             0};
    // A "#!" line is no code.
    if (size >= 2 && source[0] == '#' && source[1] == '!') {
        while (r.pos < size && source[r.pos] != '\n')
            ++r.pos;
    }
    if (language == program_language::python) {
        read_python(r);
    } else {
        read_javascript(r);
    }
    program_reading reading{decide(r), r.stopped ? g_strdup(r.stopped) : nullptr, r.stopped_line};
    g_array_free(r.tokens, TRUE);
    g_array_free(r.events, TRUE);
    return reading;
}

void free_program_reading(program_reading &reading)
{
    for (guint k = 0; reading.needs && k < reading.needs->len; ++k) {
        program_need &need = g_array_index(reading.needs, program_need, k);
        g_free(need.name);
        g_free(need.version);
    }
    if (reading.needs)
        g_array_free(reading.needs, TRUE);
    g_free(reading.stopped);
    reading = {nullptr, nullptr, 0};
}

// JavaScript (gjs) sources, read for gi's imports and the try statements that
// guard them, from the stream of tokens that javascript_lexer.cpp makes.
#include "javascript_lexer.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

namespace {

using javascript::deepest_nesting;
using javascript::is_module_with_html_comments;
using javascript::lex_until;
using javascript::lexer;
using javascript::start_lexing;
using javascript::stop_reading;

constexpr std::size_t no_match = static_cast<std::size_t>(-1);

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words)
{
    for (const std::string_view w : words) {
        if (word == w)
            return true;
    }
    return false;
}

// ---- reading the tokens ----

// The reader holds only the tokens that it still looks at: a few behind the one
// it reads (pkg.checkSymbol's binding is 7 back) and a few ahead
// (imports.gi.versions['NS'] = 'V' is 10 ahead). What it needs of the rest it
// keeps as it goes: the brackets open around it, the try statements and handlers
// whose bodies are open, and the keys of open object braces.
constexpr std::size_t tokens_behind = 16;
constexpr std::size_t tokens_ahead = 16;
// A module path longer than this names no file.
constexpr std::size_t longest_module_path = 4096;
// The names held for open object braces, which a '= imports.gi' after one may
// load: gjs has no namespaces to fill more, so an object of more names (a
// script's data) is not held beyond.
constexpr std::size_t most_keys_held = 262144;

struct token_window {
    std::vector<token> held;
    std::size_t first = 0; // the index in the file of held[0]
};

inline const token *token_at(const token_window &w, std::size_t i)
{
    return i >= w.first && i - w.first < w.held.size() ? &w.held[i - w.first] : nullptr;
}

struct frame {
    bool handler;
    int try_index;
    // cppcheck-suppress unusedStructMember ; read as frames.back().handler_index
    int handler_index;
};

// The body of an if whose condition is checkSymbol('NS', ...), or a name bound to one.
struct checked_region {
    std::string_view name;
    int line; // of the checkSymbol; 0: none
    // if (!pkg.checkSymbol(...)): the body runs where the namespace is missing.
    bool negated = false;
};

// A region being read: its statement ends at a ';' or a closing bracket at depth,
// or, where it is a block, where the block's '{' (body) closes.
struct open_region {
    checked_region region;
    std::size_t depth;
    std::size_t body;
};

// How a block would end if it closed here: the start of its statement being read
// (throw, System.exit(, imports.system.exit(), and the ending of its last.
struct block_ending {
    unsigned char seen = 0; // tokens of the statement read, up to 7
    unsigned char form = 0; // see ending_step
    handler_end current = handler_end::goes_on;
    handler_end last = handler_end::goes_on;
};

enum class bracket_role : unsigned char {
    plain,
    try_body,
    catch_parameters,
    catch_body,
    require_object, // pkg.require({...})
    if_condition,   // if (...) that may check a symbol
};

// What a bracket not yet read turns out to be, from what came before it.
// Its members are read through an iterator, which cppcheck does not follow.
struct bracket_mark {
    std::size_t at;
    // cppcheck-suppress unusedStructMember
    bracket_role role;
    // cppcheck-suppress unusedStructMember
    int try_index;
    // cppcheck-suppress unusedStructMember
    int line; // a catch's
    // cppcheck-suppress unusedStructMember
    checked_region candidate{{}, 0};  // an if's: the region that its condition opens
    std::size_t call_open = no_match; // and the checkSymbol call's '(' in it
};

struct open_bracket {
    std::size_t at = 0;
    std::size_t keys_from = 0; // its key candidates in keys
    int try_index = -1;
    int handler = -1;
    int line = 0; // a catch's
    char kind = 0;
    bracket_role role = bracket_role::plain;
    bool object = false; // a '{' of an object or a pattern, not of a block
    bool bare = false;   // after ';', '{' or '}': a block that is a statement of its own
    bool frame = false;  // a try body or a catch body: a frame is open for it
    block_ending ending;
};

// An if's condition that checks a symbol, or an object of pkg.require, while open.
struct open_condition {
    checked_region candidate;           // the region that the condition opens
    std::size_t call_open;              // the checkSymbol call's '(' in it; none: a name
    std::size_t call_closed = no_match; // where that call closed
    std::size_t events_from;            // the events read since it opened
};

struct open_require {
    std::size_t events_from;
    std::size_t require_keys_from;
};

struct javascript_reader {
    lexer &lex;
    token_window &tokens;
    source_reading &reading;
    const std::vector<std::size_t> &never_closed; // the openers that a first reading left open
    std::vector<open_bracket> brackets;
    std::vector<open_condition> conditions;
    std::vector<open_require> requires_open;
    std::vector<frame> frames;
    std::vector<open_region> checked; // the open ones, innermost last
    // Names bound to a checkSymbol's answer: const haveX = pkg.checkSymbol('X', ...).
    std::vector<std::pair<std::string_view, checked_region>> check_names;
    std::vector<bracket_mark> marks;
    std::vector<token> keys;               // names after '{' or ',' in open object braces
    std::vector<std::size_t> require_keys; // the events that open pkg.require objects added
    std::vector<token> pattern_keys;       // {...} = imports.gi: the keys, for the imports
    std::size_t pattern_at = no_match;
    std::vector<std::string_view> gi_modules; // import NAME from 'gi': gjs's module of gi
};

inline const token &at(const javascript_reader &reader, std::size_t i)
{
    return *token_at(reader.tokens, i);
}

// Reads on until token want is there or the text ends; a batch at a time, so
// that the lexer runs in a loop of its own.
void read_on(javascript_reader &reader, std::size_t want)
{
    lex_until(reader.lex, want - reader.tokens.first + 256);
}

inline void fill(javascript_reader &reader, std::size_t want)
{
    if (reader.tokens.first + reader.tokens.held.size() <= want)
        read_on(reader, want);
}

// Forgets the tokens that the reader will no longer look at.
void drop_tokens_before(token_window &w, std::size_t i)
{
    if (i < w.first + tokens_behind + 4096)
        return;
    const std::size_t dropped = i - tokens_behind - w.first;
    w.held.erase(w.held.begin(), w.held.begin() + static_cast<std::ptrdiff_t>(dropped));
    w.first += dropped;
}

bool never_closes(const javascript_reader &reader, std::size_t i)
{
    return std::binary_search(reader.never_closed.begin(), reader.never_closed.end(), i);
}

int current_guard(const javascript_reader &reader)
{
    if (reader.frames.empty())
        return -1;
    const frame &top = reader.frames.back();
    return guard_in(reader.reading, top.try_index, top.handler);
}

constexpr const char *check_symbol_form = "pkg.checkSymbol";

// A load under if (checkSymbol('NS', ...)) stands under the check.
void apply_region(need_event &e, const checked_region &region)
{
    if (e.form != check_symbol_form && !e.version_only && region.name == e.name &&
        !region.negated) {
        e.check = need_check::check_symbol;
        e.checked_at = region.line;
    }
}

// In if (!pkg.checkSymbol('NS', 'A')) { pkg.requireSymbol('NS', 'B'); }, a load
// (or versions line) of another version where the checked one is missing is the
// program's fallback: with the check, one need that either satisfies, A first,
// needed as the fallback is. The event is the last one added.
void join_checked_fallback(source_reading &reading, const checked_region &region)
{
    need_event &e = reading.events[reading.events.size() - 1];
    if (!region.negated || e.form == check_symbol_form || e.name != region.name ||
        !e.version.data())
        return;
    for (std::size_t k = reading.events.size() - 1; k-- > 0;) {
        need_event &check = reading.events[k];
        if (check.form != check_symbol_form || check.name != region.name ||
            check.checked_at != region.line)
            continue;
        if (check.version.data() && check.version != e.version) {
            if (check.group == 0)
                check.group = static_cast<std::uint32_t>(reading.events.size());
            e.group = check.group;
        }
        return;
    }
}

// A load, or a checkSymbol call itself (check), which the checks around it do not
// cover.
need_event *add_event(javascript_reader &reader, const token &name, const token *version,
                      const char *form, bool states_version, bool check = false)
{
    // The catch whose body holds it, through the try bodies nested in it.
    int handler = -1;
    for (std::size_t f = reader.frames.size(); f-- > 0 && handler < 0;) {
        if (reader.frames[f].handler)
            handler = reader.frames[f].handler_index;
    }
    need_event *e = add_need_event(reader.reading, name, version, form, states_version,
                                   current_guard(reader), handler);
    if (e && !check) {
        for (const open_region &open : reader.checked) {
            apply_region(*e, open.region);
            join_checked_fallback(reader.reading, open.region);
        }
    }
    return e;
}

// "gi://NS?version=V": the namespace and the version.
void add_gi_url_event(javascript_reader &reader, const token &url)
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
    add_event(reader, name, version.text.data() ? &version : nullptr, "import from 'gi://'", false);
}

// pkg.NAME or imports.package.NAME, with the name at i.
bool is_package_call(const javascript_reader &reader, std::size_t i)
{
    if (i < 2 || !is_op(reader.tokens, i - 1, '.') || !is_op(reader.tokens, i + 1, '('))
        return false;
    return is_name(reader.tokens, i - 2, "pkg") ||
           (is_name(reader.tokens, i - 2, "package") && i >= 4 &&
            is_op(reader.tokens, i - 3, '.') && is_name(reader.tokens, i - 4, "imports"));
}

// Marks the bracket at i, which the reader has not read yet.
void mark(javascript_reader &reader, std::size_t i, bracket_role role, int try_index = -1,
          int line = 0)
{
    if (!never_closes(reader, i))
        reader.marks.push_back({i, role, try_index, line});
}

// A string: import X from 'gi://NS', import 'gi://NS', import('gi://NS'), and
// import('./module.js'), a module of the program, which a try may do without.
void string_events_at(javascript_reader &reader, std::size_t i)
{
    const token &t = at(reader, i);
    const bool dynamic =
        i > 1 && is_op(reader.tokens, i - 1, '(') && is_name(reader.tokens, i - 2, "import");
    if (i > 0 && (is_name(reader.tokens, i - 1, "from") ||
                  is_name(reader.tokens, i - 1, "import") || dynamic))
        add_gi_url_event(reader, t);
    if (t.text == "gi" && i >= 3 && is_name(reader.tokens, i - 1, "from") &&
        is_name(reader.tokens, i - 2) && is_name(reader.tokens, i - 3, "import"))
        reader.gi_modules.push_back(at(reader, i - 2).text);
    if (dynamic && (t.text.starts_with("./") || t.text.starts_with("../"))) {
        std::string_view path = t.text;
        for (const std::string_view suffix : {".js", ".mjs"}) {
            if (path.ends_with(suffix))
                path.remove_suffix(suffix.size());
        }
        reader.reading.modules.push_back({{std::string(path)}, t.line, current_guard(reader), -1});
    }
}

// imports.a.b: a module of the program, a/b.js, or a property of a/b.js or of
// a.js; Me.imports.a.b (or getCurrentExtension().imports.a.b), the same in the
// tree of the program that Me is (an extension's folder).
void module_events_at(javascript_reader &reader, std::size_t i, bool in_own_tree)
{
    module_load load{{}, at(reader, i).line, current_guard(reader), -1, in_own_tree};
    std::string path;
    for (std::size_t k = i + 2; fill(reader, k + 1), is_name(reader.tokens, k); k += 2) {
        path.append(path.empty() ? "" : "/").append(at(reader, k).text);
        if (path.size() > longest_module_path)
            break;
        load.candidates.push_back(path);
        if (!is_op(reader.tokens, k + 1, '.'))
            break;
    }
    std::reverse(load.candidates.begin(), load.candidates.end());
    reader.reading.modules.push_back(std::move(load));
}

// imports.gi.versions.NS = 'V' (gjs records the version for the file's loads and
// loads nothing), imports.gi.NS, and const {NS, Other: Alias} = imports.gi.
void gi_events_at(javascript_reader &reader, std::size_t i)
{
    if (is_op(reader.tokens, i + 3, '.') && is_name(reader.tokens, i + 4, "versions")) {
        need_event *e = nullptr;
        if (is_op(reader.tokens, i + 5, '.') && is_name(reader.tokens, i + 6) &&
            is_op(reader.tokens, i + 7, '=') && is_string(reader.tokens, i + 8)) {
            e = add_event(reader, at(reader, i + 6), &at(reader, i + 8), "imports.gi.versions",
                          true);
        } else if (is_op(reader.tokens, i + 5, '[') && is_string(reader.tokens, i + 6) &&
                   is_op(reader.tokens, i + 7, ']') && is_op(reader.tokens, i + 8, '=') &&
                   is_string(reader.tokens, i + 9)) {
            e = add_event(reader, at(reader, i + 6), &at(reader, i + 9), "imports.gi.versions",
                          true);
        }
        if (e)
            e->version_only = true;
        return;
    }
    if (is_op(reader.tokens, i + 3, '.') && is_name(reader.tokens, i + 4)) {
        add_event(reader, at(reader, i + 4), nullptr, "imports.gi", false);
        return;
    }
    if (reader.pattern_at == i) {
        for (const token &key : reader.pattern_keys)
            add_event(reader, key, nullptr, "imports.gi", false);
    }
}

// pkg.requireSymbol('NS', 'V') and pkg.checkSymbol(...), which answers whether the
// library is there: the program goes on; a name bound to its answer is noted.
void symbol_events_at(javascript_reader &reader, std::size_t i, bool require_symbol)
{
    const bool versioned = is_op(reader.tokens, i + 3, ',') && is_string(reader.tokens, i + 4);
    need_event *e = add_event(reader, at(reader, i + 2), versioned ? &at(reader, i + 4) : nullptr,
                              require_symbol ? "pkg.requireSymbol" : check_symbol_form, versioned,
                              !require_symbol);
    if (e && !require_symbol) {
        e->check = need_check::check_symbol;
        e->checked_at = at(reader, i).line;
    }
    const std::size_t call = is_name(reader.tokens, i - 2, "pkg") ? i - 2 : i - 4;
    if (!require_symbol && call >= 2 && is_op(reader.tokens, call - 1, '=') &&
        is_name(reader.tokens, call - 2) && !(call >= 3 && is_op(reader.tokens, call - 3, '.'))) {
        reader.check_names.push_back(
            {at(reader, call - 2).text, {at(reader, i + 2).text, at(reader, i).line}});
    }
}

// gi.require('NS', 'V') of gjs's module gi (import gi from 'gi'): it sets the
// version for the program's loads, as imports.gi.versions does, and loads it.
bool is_gi_require(const javascript_reader &reader, std::size_t i)
{
    if (i < 2 || !is_op(reader.tokens, i - 1, '.') || !is_name(reader.tokens, i - 2) ||
        (i >= 3 && is_op(reader.tokens, i - 3, '.')) || !is_op(reader.tokens, i + 1, '(') ||
        !is_string(reader.tokens, i + 2))
        return false;
    return std::find(reader.gi_modules.begin(), reader.gi_modules.end(), at(reader, i - 2).text) !=
           reader.gi_modules.end();
}

void events_at(javascript_reader &reader, std::size_t i)
{
    const token &t = at(reader, i);
    if (t.kind == token_kind::string) {
        string_events_at(reader, i);
        return;
    }
    if (t.kind != token_kind::name)
        return;
    const bool imports_of =
        t.text == "imports" && is_op(reader.tokens, i + 1, '.') && is_name(reader.tokens, i + 2);
    const bool of_another = i > 0 && is_op(reader.tokens, i - 1, '.');
    const bool imports = imports_of && !of_another;
    if (imports_of && !is_one_of(at(reader, i + 2).text, {"gi", "package", "searchPath"})) {
        module_events_at(reader, i, of_another);
    } else if (imports && at(reader, i + 2).text == "gi") {
        gi_events_at(reader, i);
    } else if (t.text == "require" && is_package_call(reader, i) &&
               is_op(reader.tokens, i + 2, '{')) {
        // pkg.require({...}), imports.package.require({...}): its keys as it is read
        mark(reader, i + 2, bracket_role::require_object);
    } else if ((t.text == "requireSymbol" || t.text == "checkSymbol") &&
               is_package_call(reader, i) && is_string(reader.tokens, i + 2)) {
        symbol_events_at(reader, i, t.text == "requireSymbol");
    } else if (t.text == "require" && is_gi_require(reader, i)) {
        const bool versioned = is_op(reader.tokens, i + 3, ',') && is_string(reader.tokens, i + 4);
        add_event(reader, at(reader, i + 2), versioned ? &at(reader, i + 4) : nullptr, "gi.require",
                  versioned);
    }
}

// ---- how a block ends ----

// A statement's first tokens, as far as they may make it end the block: throw
// (form 1 decided), System.exit( (form 2), imports.system.exit( (form 3).
struct expected_token {
    token_kind kind;
    std::string_view text; // an operator: its first byte is compared
};
constexpr expected_token system_exit[] = {
    {token_kind::op, "."}, {token_kind::name, "exit"}, {token_kind::op, "("}};
constexpr expected_token imports_system_exit[] = {{token_kind::op, "."},
                                                  {token_kind::name, "system"},
                                                  {token_kind::op, "."},
                                                  {token_kind::name, "exit"},
                                                  {token_kind::op, "("}};

bool is_expected(const token &t, const expected_token &e)
{
    return t.kind == e.kind &&
           (e.kind == token_kind::op ? t.text[0] == e.text[0] : t.text == e.text);
}

constexpr unsigned char form_decided = 1;
constexpr unsigned char form_system = 2;
constexpr unsigned char form_imports = 3;

// A token of the block itself (not inside a bracket that it holds), other than
// ';' and a block's '}', which end statements.
void ending_step(block_ending &e, const token &t)
{
    const unsigned char k = e.seen;
    e.seen = static_cast<unsigned char>(k < 7 ? k + 1 : 7);
    if (k == 0) {
        e.current = handler_end::goes_on;
        e.form = form_decided;
        if (t.kind == token_kind::name && t.text == "throw") {
            e.current = handler_end::rethrows;
        } else if (t.kind == token_kind::name && t.text == "System") {
            e.form = form_system;
        } else if (t.kind == token_kind::name && t.text == "imports") {
            e.form = form_imports;
        }
    } else if (e.form == form_system || e.form == form_imports) {
        const auto &expected = e.form == form_system
                                   ? std::span<const expected_token>(system_exit)
                                   : std::span<const expected_token>(imports_system_exit);
        if (!is_expected(t, expected[k - 1])) {
            e.form = form_decided;
        } else if (k == expected.size()) {
            e.current = handler_end::exits;
            e.form = form_decided;
        }
    }
    e.last = e.current;
}

// A ';' or a block's '}' ends the statement; the '}' is the block's last so far,
// ending as given.
void ending_separator(block_ending &e, const token &t, handler_end closed_block)
{
    if (t.text[0] != ';')
        e.last = closed_block;
    e.seen = 0;
    e.form = 0;
}

// ---- brackets, regions and tries as they are read ----

// Ends the regions whose statement a ';' or a closing bracket at their depth
// ends, or whose block the bracket opened at closing closes.
void end_regions(javascript_reader &reader, std::size_t closing)
{
    while (!reader.checked.empty()) {
        const open_region &open = reader.checked.back();
        if (open.body != no_match ? open.body != closing : reader.brackets.size() != open.depth)
            break;
        reader.checked.pop_back();
    }
}

// A token of the innermost open brace that no bracket of its own holds: how the
// block ends, and its keys.
void note_token(javascript_reader &reader, std::size_t i, const token &t)
{
    if (t.kind == token_kind::op && t.text[0] == ';')
        end_regions(reader, no_match);
    if (reader.brackets.empty() || reader.brackets.back().kind != '{')
        return;
    open_bracket &b = reader.brackets.back();
    if (t.kind == token_kind::op && (t.text[0] == ';' || (t.text[0] == '}' && t.block))) {
        ending_separator(b.ending, t, handler_end::goes_on);
    } else {
        ending_step(b.ending, t);
    }
    const bool candidate =
        (b.object && t.kind == token_kind::name) || b.role == bracket_role::require_object;
    const bool key =
        candidate && (is_op(reader.tokens, i - 1, '{') || is_op(reader.tokens, i - 1, ','));
    if (key && b.object && t.kind == token_kind::name && reader.keys.size() < most_keys_held)
        reader.keys.push_back(t);
    if (key && b.role == bracket_role::require_object &&
        (t.kind == token_kind::name || t.kind == token_kind::string) &&
        is_op(reader.tokens, i + 1, ':') && is_string(reader.tokens, i + 2) &&
        add_event(reader, t, &at(reader, i + 2), "pkg.require", true))
        reader.require_keys.push_back(reader.reading.events.size() - 1);
}

// A catch's parameters or body follows a try's body that closes at i.
void find_catch(javascript_reader &reader, std::size_t i, int try_index)
{
    if (!is_name(reader.tokens, i + 1, "catch"))
        return;
    const int line = at(reader, i + 1).line;
    if (is_op(reader.tokens, i + 2, '(')) {
        mark(reader, i + 2, bracket_role::catch_parameters, try_index, line);
    } else if (is_op(reader.tokens, i + 2, '{')) {
        mark(reader, i + 2, bracket_role::catch_body, try_index, line);
    }
}

bool open_bracket_at(javascript_reader &reader, std::size_t i, const token &t)
{
    if (reader.brackets.size() >= deepest_nesting) {
        stop_reading(reader.lex, t.line);
        return false;
    }
    if (!reader.brackets.empty() && reader.brackets.back().kind == '{')
        ending_step(reader.brackets.back().ending, t);
    open_bracket &b = reader.brackets.emplace_back();
    b.at = i;
    b.kind = t.text[0];
    b.object = b.kind == '{' && !t.block;
    b.bare = is_op(reader.tokens, i - 1, ';') || is_op(reader.tokens, i - 1, '{') ||
             is_op(reader.tokens, i - 1, '}');
    b.keys_from = reader.keys.size();
    if (reader.marks.empty())
        return true;
    const auto m = std::find_if(reader.marks.begin(), reader.marks.end(),
                                [i](const bracket_mark &mark) { return mark.at == i; });
    if (m != reader.marks.end()) {
        b.role = m->role;
        b.try_index = m->try_index;
        b.line = m->line;
        if (b.role == bracket_role::try_body) {
            reader.frames.push_back({false, b.try_index, -1});
            b.frame = true;
        } else if (b.role == bracket_role::catch_body) {
            // A catch takes every failure.
            b.handler = add_handler(reader.reading, b.try_index,
                                    {.takes = {},
                                     .raises = {},
                                     .line = b.line,
                                     .takes_all = true,
                                     .end = handler_end::goes_on});
            reader.frames.push_back({true, b.try_index, b.handler});
            b.frame = true;
        } else if (b.role == bracket_role::if_condition) {
            reader.conditions.push_back(
                {m->candidate, m->call_open, no_match, reader.reading.events.size()});
        } else if (b.role == bracket_role::require_object) {
            reader.requires_open.push_back(
                {reader.reading.events.size(), reader.require_keys.size()});
        }
    }
    std::erase_if(reader.marks, [i](const bracket_mark &mark) { return mark.at <= i; });
    return true;
}

// if (pkg.checkSymbol('NS', ...)) or if (haveNS), the whole condition, with the
// if at i: what its '(' is to open when it closes.
void open_if(javascript_reader &reader, std::size_t i)
{
    if (!is_name(reader.tokens, i, "if") || !is_op(reader.tokens, i + 1, '(') ||
        (i > 0 && is_op(reader.tokens, i - 1, '.')) || never_closes(reader, i + 1))
        return;
    const bool negated = is_op(reader.tokens, i + 2, '!');
    const std::size_t first = negated ? i + 3 : i + 2;
    checked_region region{{}, 0};
    std::size_t call_open = no_match;
    if (is_name(reader.tokens, first) && is_op(reader.tokens, first + 1, ')')) {
        for (const auto &[bound, checked] : reader.check_names) {
            if (bound == at(reader, first).text)
                region = checked;
        }
    } else {
        const std::size_t name = is_name(reader.tokens, first, "pkg") ? first + 2 : first + 4;
        if (is_name(reader.tokens, name, "checkSymbol") && is_package_call(reader, name) &&
            is_string(reader.tokens, name + 2)) {
            region = {at(reader, name + 2).text, at(reader, name).line};
            call_open = name + 1;
        }
    }
    if (region.line == 0)
        return;
    region.negated = negated;
    reader.marks.push_back({i + 1, bracket_role::if_condition, -1, 0, region, call_open});
}

// pkg.require({...}): its keys' events come before those of what the object holds.
void put_require_keys_first(javascript_reader &reader)
{
    const open_require b = reader.requires_open.back();
    reader.requires_open.pop_back();
    record_list<need_event> &events = reader.reading.events;
    if (reader.require_keys.size() - b.require_keys_from == events.size() - b.events_from)
        return reader.require_keys.resize(b.require_keys_from);
    std::vector<need_event> keys;
    std::vector<need_event> others;
    std::size_t next_key = b.require_keys_from;
    for (std::size_t k = b.events_from; k < events.size(); ++k) {
        const bool is_key =
            next_key < reader.require_keys.size() && reader.require_keys[next_key] == k;
        (is_key ? keys : others).push_back(events[k]);
        next_key += is_key ? 1 : 0;
    }
    events.resize(b.events_from);
    events.insert(events.end(), keys.begin(), keys.end());
    events.insert(events.end(), others.begin(), others.end());
    reader.require_keys.resize(b.require_keys_from);
}

// An if's condition closed at i: where it checks a symbol, the region of its body.
void open_region_after(javascript_reader &reader, std::size_t i)
{
    const open_condition b = reader.conditions.back();
    reader.conditions.pop_back();
    if (b.candidate.line == 0 || (b.call_open != no_match && b.call_closed + 1 != i))
        return;
    // The condition's own loads are in the region too.
    for (std::size_t k = b.events_from; k < reader.reading.events.size(); ++k)
        apply_region(reader.reading.events[k], b.candidate);
    const bool block = is_op(reader.tokens, i + 1, '{') && !never_closes(reader, i + 1);
    reader.checked.push_back({b.candidate, reader.brackets.size(), block ? i + 1 : no_match});
}

// What closing the bracket b at i means.
void close_actions(javascript_reader &reader, const open_bracket &b, std::size_t i)
{
    if (b.frame)
        reader.frames.pop_back();
    switch (b.role) {
    case bracket_role::try_body:
        find_catch(reader, i, b.try_index);
        break;
    case bracket_role::catch_parameters:
        if (is_op(reader.tokens, i + 1, '{'))
            mark(reader, i + 1, bracket_role::catch_body, b.try_index, b.line);
        break;
    case bracket_role::catch_body:
        reader.reading.handlers[static_cast<std::size_t>(b.handler)].end = b.ending.last;
        break;
    case bracket_role::require_object:
        put_require_keys_first(reader);
        break;
    case bracket_role::if_condition:
        open_region_after(reader, i);
        break;
    case bracket_role::plain:
        break;
    }
    if (b.kind == '{') {
        // {NS, Other: Alias} = imports.gi: its keys are read at the imports.
        if (is_op(reader.tokens, i + 1, '=') && is_name(reader.tokens, i + 2, "imports")) {
            reader.pattern_keys.assign(
                reader.keys.begin() + static_cast<std::ptrdiff_t>(b.keys_from), reader.keys.end());
            reader.pattern_at = i + 2;
        }
        reader.keys.resize(b.keys_from);
    }
}

// A closing bracket: it closes the innermost open one where it matches it, and
// is passed over where it does not.
void close_bracket(javascript_reader &reader, std::size_t i, const token &t)
{
    const char opener = t.text[0] == ')' ? '(' : t.text[0] == ']' ? '[' : '{';
    const bool closes = !reader.brackets.empty() && reader.brackets.back().kind == opener;
    end_regions(reader, closes ? reader.brackets.back().at : no_match);
    if (!closes) {
        note_token(reader, i, t);
        return;
    }
    const open_bracket b = reader.brackets.back();
    reader.brackets.pop_back();
    close_actions(reader, b, i);
    if (reader.brackets.empty())
        return;
    open_bracket &parent = reader.brackets.back();
    if (b.kind == '(' && parent.role == bracket_role::if_condition &&
        reader.conditions.back().call_open == b.at)
        reader.conditions.back().call_closed = i;
    if (parent.kind == '{' && b.kind == '{' && t.block) {
        ending_separator(parent.ending, t, b.bare ? b.ending.last : handler_end::goes_on);
    } else if (parent.kind == '{') {
        parent.ending.last = parent.ending.current;
    }
}

bool is_opener(const token &t)
{
    return t.kind == token_kind::op && (t.text[0] == '(' || t.text[0] == '[' || t.text[0] == '{');
}

bool is_closer(const token &t)
{
    return t.kind == token_kind::op && (t.text[0] == ')' || t.text[0] == ']' || t.text[0] == '}');
}

// Reads the token at i; false where the reading stops.
bool read_token(javascript_reader &reader, std::size_t i)
{
    const token &t = at(reader, i);
    if (is_closer(t)) {
        close_bracket(reader, i, t);
    } else if (is_opener(t) && !never_closes(reader, i)) {
        if (!open_bracket_at(reader, i, t))
            return false;
    } else {
        note_token(reader, i, t);
    }
    if (t.kind != token_kind::name && t.kind != token_kind::string)
        return true; // no if, no try, no need
    open_if(reader, i);
    if (is_name(reader.tokens, i, "try") && is_op(reader.tokens, i + 1, '{') &&
        !never_closes(reader, i + 1)) {
        mark(reader, i + 1, bracket_role::try_body,
             open_try(reader.reading, current_guard(reader), -1));
    }
    events_at(reader, i);
    return true;
}

// The tokens held, kept from file to file on each thread: a run reads many small
// files. Reached through a call that is never inlined: the place of a thread's own
// variable in a module is asked of the runtime at each use, which the compiler
// would otherwise repeat inside the reader's loop.
[[gnu::noinline]] token_window &thread_token_window()
{
    thread_local token_window tokens;
    return tokens;
}

// Reads the source as a stream of tokens, held in tokens. Where a bracket never
// closes, a reading that took every bracket to close went wrong: it returns false,
// with those brackets in never_closed, to read again knowing them.
bool read_stream(std::string_view source, bool module, source_reading &reading,
                 std::vector<std::size_t> &never_closed, token_window &tokens)
{
    tokens.held.clear();
    tokens.first = 0;
    lexer lex{source, module, 0, 1, tokens.held, reading};
    start_lexing(lex);
    javascript_reader reader{lex, tokens, reading, never_closed, {}, {}, {},       {},
                             {},  {},     {},      {},           {}, {}, no_match, {}};
    for (std::size_t i = 0; fill(reader, i + tokens_ahead), i < tokens.first + tokens.held.size();
         ++i) {
        if (!read_token(reader, i))
            break;
        drop_tokens_before(tokens, i);
    }
    if (!lex.stopped && !reader.brackets.empty() && never_closed.empty()) {
        for (const open_bracket &b : reader.brackets)
            never_closed.push_back(b.at);
        return false;
    }
    return true;
}

} // namespace

void read_javascript_source(std::string_view source, source_reading &reading)
{
    const bool module = is_module_with_html_comments(source);
    std::vector<std::size_t> never_closed;
    token_window &tokens = thread_token_window();
    if (!read_stream(source, module, reading, never_closed, tokens)) {
        reading = source_reading{};
        read_stream(source, module, reading, never_closed, tokens);
    }
}

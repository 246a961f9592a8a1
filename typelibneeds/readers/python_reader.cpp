// Python sources, read for gi's imports and require_version calls, and for the
// try statements that guard them, a logical line at a time as python_lexer.cpp
// tokenizes them.
#include "python_lexer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace {

using python::lex_line;
using python::lexer;
using python::logical_line;
using python::names_anywhere;
using python::skim_lines;

// ---- reading the tokens ----

enum class frame_kind { try_body, handler, try_else, checked, dead, function, class_body };

struct frame {
    int indent;
    frame_kind kind;
    int try_index;
    // For a handler, its index in reading.handlers; for a function, in
    // reading.functions; for the other kinds, -1.
    int index;
    std::size_t line_index; // the line that opened it
    std::size_t body_begin; // its first token of code, in that line
    std::string_view bound; // a handler's "as" name; a class's name; what a check names
    int body_indent = -1;   // the indentation of the line after it
    int checked_line = 0;   // a check's line
};

// An if chain: a branch that surely runs makes the rest dead; while every branch so
// far was surely false, the next one may still be decided.
enum class branch_state { undecided, all_false, taken };

// Its members are read through back(), which cppcheck does not follow.
struct if_chain {
    // cppcheck-suppress unusedStructMember
    int indent;
    branch_state state;
    // cppcheck-suppress unusedStructMember
    int line;       // of its if
    int branch = 0; // the branch being read
};

// The reader holds the logical line that it reads and the one before it (where
// a handler's body may end), not the file's tokens.
struct python_reader {
    const std::vector<token> &tokens;   // the line being read
    const std::vector<token> &previous; // the line before it
    source_reading &reading;
    std::unordered_set<std::string_view> gi_modules{"gi"};
    std::unordered_set<std::string_view> importlib_modules{"importlib"};
    std::unordered_set<std::string_view> bare_require_version;
    std::unordered_set<std::string_view> bare_require_versions;
    std::unordered_set<std::string_view> bare_import_module;
    std::unordered_set<std::string_view> contextlib_modules{"contextlib"};
    std::unordered_set<std::string_view> bare_suppress;
    std::vector<frame> frames;
    int dead = 0;         // open bodies that never run
    bool names_gi = true; // the name gi, or a string that starts "gi.", met
    // Per try, the namespaces that a require_version directly in its body named.
    std::unordered_map<int, std::unordered_set<std::string_view>> versioned_in_try;
    // Per handler, the same.
    std::unordered_map<int, std::unordered_set<std::string_view>> versioned_in_handler;
    int previous_indent = 0;
    // How often the file binds each name (an assignment's target, for, as, import,
    // global, def...), and the value of each that a top-level NAME = CONSTANT gives.
    std::unordered_map<std::string_view, int> bindings;
    std::unordered_map<std::string_view, bool> constant_candidates;
    // Per open if chain (by indentation): what its branches so far decided.
    std::vector<if_chain> chains;
    // The chain not decided whose branch holds the line being read, and which; 0.
    int chain_line = 0;
    int chain_branch = 0;
};

// The names of an import statement, NAME [as ALIAS], ..., from k as far as end:
// visit(first, last, alias) reads each (a dotted one, from first to last, where
// dotted: import a.b as c names modules; alias, nullptr where no "as" gives one)
// and says whether the list reads on. The list ends at a name that no comma follows.
template <class Visit>
void walk_import_names(const std::vector<token> &tokens, std::size_t k, std::size_t end,
                       bool dotted, Visit visit)
{
    while (k < end && is_name(tokens, k)) {
        const std::size_t first = k;
        while (dotted && is_op(tokens, k + 1, '.') && is_name(tokens, k + 2))
            k += 2;
        const bool as = is_name(tokens, k + 1, "as");
        const token *alias = as && is_name(tokens, k + 2) ? &tokens[k + 2] : nullptr;
        if (!visit(first, k, alias))
            return;
        k += as ? 3 : 1;
        if (!is_op(tokens, k, ','))
            break;
        ++k;
    }
}

// The names that the file binds to gi, importlib and their functions, wherever
// in the file it binds them: `import gi as g`, `from gi import require_version`.
void learn_bindings(python_reader &reader, const logical_line &line)
{
    const std::vector<token> &t = reader.tokens;
    for (std::size_t i = line.first; i < line.end; ++i) {
        if (t[i].kind != token_kind::name || (t[i].text != "import" && t[i].text != "from"))
            continue;
        const bool statement_start =
            i == line.first || is_op(reader.tokens, i - 1, ';') || is_op(reader.tokens, i - 1, ':');
        if (statement_start && t[i].text == "import") {
            // import gi as g, importlib as il
            for (std::size_t k = i + 1; k < line.end && is_name(reader.tokens, k); k += 2) {
                const bool aliased =
                    is_name(reader.tokens, k + 1, "as") && is_name(reader.tokens, k + 2);
                if (aliased && t[k].text == "gi")
                    reader.gi_modules.insert(t[k + 2].text);
                if (aliased && t[k].text == "importlib")
                    reader.importlib_modules.insert(t[k + 2].text);
                if (aliased && t[k].text == "contextlib")
                    reader.contextlib_modules.insert(t[k + 2].text);
                k += aliased ? 2 : 0;
                while (is_op(reader.tokens, k + 1, '.') && is_name(reader.tokens, k + 2))
                    k += 2;
                if (!is_op(reader.tokens, k + 1, ','))
                    break;
            }
            continue;
        }
        if (!statement_start || t[i].text != "from" || !is_name(reader.tokens, i + 2, "import"))
            continue;
        const bool from_gi = t[i + 1].text == "gi";
        const bool from_contextlib = t[i + 1].text == "contextlib";
        if (!from_gi && !from_contextlib && t[i + 1].text != "importlib")
            continue;
        const std::size_t k = i + 3 + (is_op(reader.tokens, i + 3, '(') ? 1 : 0);
        const auto learn = [&](std::size_t n, std::size_t, const token *alias) {
            const std::string_view name = t[n].text;
            const std::string_view bound = alias ? alias->text : name;
            if (from_gi && name == "require_version") {
                reader.bare_require_version.insert(bound);
            } else if (from_gi && name == "require_versions") {
                reader.bare_require_versions.insert(bound);
            } else if (from_contextlib && name == "suppress") {
                reader.bare_suppress.insert(bound);
            } else if (!from_gi && !from_contextlib && name == "import_module") {
                reader.bare_import_module.insert(bound);
            }
            // An "as" with no name after it is no Python: the names after it are
            // not read for what they bind.
            return alias != nullptr || !is_name(t, n + 1, "as");
        };
        walk_import_names(t, k, line.end, false, learn);
    }
}

// Follows the bracket depth over an operator c; true when c is no bracket and
// stands outside every bracket.
bool outside_brackets(char c, int &depth)
{
    if (c == '(' || c == '[' || c == '{') {
        ++depth;
        return false;
    }
    if (c == ')' || c == ']' || c == '}') {
        depth -= depth > 0 ? 1 : 0;
        return false;
    }
    return depth == 0;
}

// How a relative import's path is written. Marked, "./b" and "./../a/b": among
// a module load's candidates, which may be absolute too, the leading "./" or
// "../" is what tells run_needs.cpp's scripts_loaded that one is relative. Bare,
// "b" and "../a/b": a partial reading's loaded_relative holds relative paths only.
enum class relative_form : unsigned char { marked, bare };

// The dots of a relative import from k on (the .. of from ..a import b): the
// path's start in the given form, "" where there are none; k steps past them.
std::string relative_prefix(const std::vector<token> &tokens, std::size_t &k, std::size_t end,
                            relative_form form)
{
    std::string prefix;
    for (bool first = true; k < end && is_op(tokens, k, '.'); ++k, first = false)
        prefix += !first ? "../" : form == relative_form::marked ? "./" : "";
    return prefix;
}

// class NAME(BASE, ...), its name at tokens[name]: the class, where it names
// bases, as far as end. The full reading and the partial one both take it.
void add_class(source_reading &reading, const std::vector<token> &tokens, std::size_t name,
               std::size_t end)
{
    class_def c{tokens[name].text, {}};
    if (is_op(tokens, name + 1, '(')) {
        int depth = 0;
        for (std::size_t b = name + 1; b < end; ++b) {
            if (tokens[b].kind == token_kind::op && !outside_brackets(tokens[b].text[0], depth) &&
                depth == 0)
                break;
            // A base is a name at the first depth that is no keyword argument and
            // no part of a dotted name but its last.
            if (depth == 1 && is_name(tokens, b) && !is_op(tokens, b + 1, '.') &&
                !is_op(tokens, b + 1, '='))
                c.bases.push_back(tokens[b].text);
        }
    }
    if (!c.bases.empty())
        reading.classes.push_back(std::move(c));
}

// Whether the '=' at k assigns: no part of ==, <=, >= or !=.
bool assigns_at(const std::vector<token> &t, std::size_t k, std::size_t end)
{
    const auto adjacent = [&](std::size_t a, std::size_t b) {
        return t[a].text.data() + t[a].text.size() == t[b].text.data();
    };
    if (k + 1 < end && t[k + 1].kind == token_kind::op && t[k + 1].text[0] == '=' &&
        adjacent(k, k + 1))
        return false;
    if (k == 0 || t[k - 1].kind != token_kind::op || !adjacent(k - 1, k))
        return true;
    const char before = t[k - 1].text[0];
    return before != '=' && before != '<' && before != '>' && before != '!';
}

// A constant's truth: True 1, False and None 0, a number or a string by its value;
// -1 where the token is none of these.
int truth_of(const token &value)
{
    if (value.kind == token_kind::string)
        return value.text.empty() ? 0 : 1;
    if (value.kind == token_kind::name)
        return value.text == "True" ? 1 : value.text == "False" || value.text == "None" ? 0 : -1;
    if (value.kind != token_kind::value)
        return -1;
    std::string_view digits = value.text;
    if (digits.size() > 2 && digits[0] == '0' && std::strchr("xXoObB", digits[1]))
        digits.remove_prefix(2);
    bool zero = true;
    for (const char c : digits) {
        if (c == 'e' || c == 'E' || c == 'j' || c == 'J')
            return -1;
        zero = zero && (c == '0' || c == '.' || c == '_');
    }
    return zero ? 0 : 1;
}

// The names that the line binds, counted; a top-level NAME = CONSTANT noted. What
// the file binds more than once, or where a global statement names it, no branch
// can be decided by.
void learn_constants(python_reader &reader, const logical_line &line)
{
    const std::vector<token> &t = reader.tokens;
    if (line.indent == 0 && line.end - line.first == 3 && t[line.first].kind == token_kind::name &&
        is_op(t, line.first + 1, '=') && truth_of(t[line.first + 2]) >= 0)
        reader.constant_candidates[t[line.first].text] = truth_of(t[line.first + 2]) == 1;
    int depth = 0;
    std::size_t targets_from = line.first;
    std::string_view binding_keyword;
    for (std::size_t k = line.first; k < line.end; ++k) {
        const token &tk = t[k];
        if (tk.kind == token_kind::op) {
            const char c = tk.text[0];
            outside_brackets(c, depth);
            if (c == ';')
                binding_keyword = {};
            if (c != '=' || !assigns_at(t, k, line.end))
                continue;
            // The targets before it: each name not after a dot. Inside brackets a
            // keyword argument or :=, counted too, as binding is never less safe.
            const std::size_t from = depth == 0 ? targets_from : (k > 0 ? k - 1 : k);
            for (std::size_t j = from; j < k; ++j) {
                if (t[j].kind == token_kind::name && !(j > 0 && is_op(t, j - 1, '.')))
                    ++reader.bindings[t[j].text];
            }
            if (depth == 0)
                targets_from = k + 1;
            continue;
        }
        if (tk.kind != token_kind::name)
            continue;
        if (tk.text == "for" || tk.text == "as" || tk.text == "global" || tk.text == "nonlocal" ||
            tk.text == "del" || tk.text == "import" || tk.text == "def" || tk.text == "class") {
            binding_keyword = tk.text;
            continue;
        }
        if (tk.text == "in")
            binding_keyword = {};
        if (!binding_keyword.empty() && !(k > 0 && is_op(t, k - 1, '.'))) {
            // A global statement lets any function rebind it.
            reader.bindings[tk.text] += binding_keyword == "global" ? 2 : 1;
        }
    }
}

// Whether the name at i is called as the function: module.function, with the
// module one of modules, or bare where the file imported it under that name.
bool calls(const python_reader &reader, std::size_t first, std::size_t i,
           const std::unordered_set<std::string_view> &modules,
           const std::unordered_set<std::string_view> &bare)
{
    if (!is_op(reader.tokens, i + 1, '('))
        return false;
    if (i >= first + 2 && is_op(reader.tokens, i - 1, '.')) {
        return is_name(reader.tokens, i - 2) && modules.count(reader.tokens[i - 2].text) != 0 &&
               !(i >= first + 3 && is_op(reader.tokens, i - 3, '.'));
    }
    return (i == first || !is_op(reader.tokens, i - 1, '.')) &&
           bare.count(reader.tokens[i].text) != 0;
}

// The try whose handlers take a failure here first: functions, classes and
// bodies that never run stand between as the text nests them.
int current_guard(const python_reader &reader)
{
    for (std::size_t f = reader.frames.size(); f-- > 0;) {
        const frame_kind kind = reader.frames[f].kind;
        if (kind == frame_kind::try_body || kind == frame_kind::handler) {
            return guard_in(reader.reading, reader.frames[f].try_index,
                            kind == frame_kind::handler);
        }
    }
    return -1;
}

// The function whose body holds what is read now; -1.
int current_function(const python_reader &reader)
{
    for (std::size_t f = reader.frames.size(); f-- > 0;) {
        if (reader.frames[f].kind == frame_kind::function)
            return reader.frames[f].index;
    }
    return -1;
}

// The handler whose body holds what is read now, through the try bodies nested in
// it (a fallback's own try); -1.
int current_handler(const python_reader &reader)
{
    for (std::size_t f = reader.frames.size(); f-- > 0;) {
        if (reader.frames[f].kind == frame_kind::handler)
            return reader.frames[f].index;
        if (reader.frames[f].kind != frame_kind::try_body)
            break;
    }
    return -1;
}

void add_event(python_reader &reader, const token &name, const token *version, const char *form,
               bool states_version)
{
    if (reader.dead > 0)
        return;
    int guard = current_guard(reader);
    if (!reader.frames.empty()) {
        const frame &top = reader.frames.back();
        // Where the namespace is missing, a require_version of it earlier in the
        // body (of a try or a handler) fails first, with ValueError: the loads after
        // it never run.
        std::unordered_set<std::string_view> *versioned = nullptr;
        if (top.kind == frame_kind::try_body)
            versioned = &reader.versioned_in_try[guard];
        if (top.kind == frame_kind::handler)
            versioned = &reader.versioned_in_handler[top.index];
        // A try's else body runs only where the try body raised nothing: a load of
        // a namespace that the body's require_version named is as optional as it.
        if (top.kind == frame_kind::try_else) {
            const auto found = reader.versioned_in_try.find(top.try_index);
            if (found != reader.versioned_in_try.end() && found->second.count(name.text) != 0) {
                guard = top.try_index;
                states_version = true;
            }
        }
        if (versioned && states_version) {
            versioned->insert(name.text);
        } else if (versioned && versioned->count(name.text) != 0) {
            states_version = true;
        }
    }
    // Under a check that the namespace is installed: the load stands under it.
    const frame *check = nullptr;
    for (const frame &f : reader.frames) {
        if (f.kind == frame_kind::checked && f.bound == name.text)
            check = &f;
    }
    need_event *e = add_need_event(reader.reading, name, version, form, states_version, guard,
                                   current_handler(reader));
    if (e && check) {
        e->checked_at = check->checked_line;
        e->check = need_check::enumerate_versions;
    }
    if (e) {
        e->function = current_function(reader);
        e->chain = reader.chain_line;
        e->branch = reader.chain_branch;
    }
}

// Whether the dotted name that starts at i is gi or one of its modules
// (gi.repository...): its first name, at i, is gi.
bool gi_package(const python_reader &reader, std::size_t i)
{
    return is_name(reader.tokens, i, "gi");
}

// The dotted name from the name at first to the name at last, as a path: "a/b".
std::string dotted_text(const python_reader &reader, std::size_t first, std::size_t last)
{
    std::string path;
    for (std::size_t k = first; k <= last; k += 2)
        path.append(path.empty() ? "" : "/").append(reader.tokens[k].text);
    return path;
}

// A load of the module prefix.name (dots as '/'), or of name alone; relative
// (a prefix of "./" or "../...") to the file's directory. Where name is a
// module's attribute and no module, the module itself is loaded: both are tried.
void add_module_load(python_reader &reader, std::string_view prefix, std::string_view module,
                     std::string_view name, int line)
{
    if (reader.dead > 0)
        return;
    std::string path(prefix);
    for (const char c : module)
        path += c == '.' ? '/' : c;
    module_load load{{}, line, current_guard(reader), current_function(reader)};
    if (!name.empty()) {
        load.candidates.push_back(path + (path.empty() || path.ends_with('/') ? "" : "/") +
                                  std::string(name));
    }
    if (!module.empty())
        load.candidates.push_back(std::move(path));
    if (!load.candidates.empty())
        reader.reading.modules.push_back(std::move(load));
}

// from a.b import c, d / from . import c / from ..a import c: a load for each name.
void add_from_import(python_reader &reader, std::size_t i, std::size_t end)
{
    std::size_t k = i + 1;
    const std::string prefix = relative_prefix(reader.tokens, k, end, relative_form::marked);
    std::string module;
    if (is_name(reader.tokens, k) && !is_name(reader.tokens, k, "import")) {
        const std::size_t dotted = k;
        while (is_op(reader.tokens, k + 1, '.') && is_name(reader.tokens, k + 2))
            k += 2;
        module = dotted_text(reader, dotted, k);
        ++k;
    }
    if (!is_name(reader.tokens, k, "import") || (prefix.empty() && module.empty()))
        return;
    k += is_op(reader.tokens, k + 1, '(') ? 2 : 1;
    walk_import_names(reader.tokens, k, end, false, [&](std::size_t n, std::size_t, const token *) {
        add_module_load(reader, prefix, module, reader.tokens[n].text, reader.tokens[i].line);
        return true;
    });
}

// from gi.repository import A, B as b / from gi.repository.NS import x, the from at i.
void gi_repository_events_at(python_reader &reader, std::size_t i, std::size_t end)
{
    if (is_op(reader.tokens, i + 4, '.') && is_name(reader.tokens, i + 5) &&
        is_name(reader.tokens, i + 6, "import")) {
        add_event(reader, reader.tokens[i + 5], nullptr, "from gi.repository.NS import", false);
        return;
    }
    if (!is_name(reader.tokens, i + 4, "import"))
        return;
    const std::size_t k = i + 5 + (is_op(reader.tokens, i + 5, '(') ? 1 : 0);
    walk_import_names(reader.tokens, k, end, false, [&](std::size_t n, std::size_t, const token *) {
        add_event(reader, reader.tokens[n], nullptr, "from gi.repository import", false);
        return true;
    });
}

// import a, gi.repository.NS as b: the dotted names of an import statement at i.
void import_events_at(python_reader &reader, std::size_t i, std::size_t end)
{
    walk_import_names(
        reader.tokens, i + 1, end, true, [&](std::size_t k, std::size_t last, const token *) {
            if (reader.tokens[k].text == "gi" && is_op(reader.tokens, k + 1, '.') &&
                is_name(reader.tokens, k + 2, "repository") && is_op(reader.tokens, k + 3, '.') &&
                is_name(reader.tokens, k + 4))
                add_event(reader, reader.tokens[k + 4], nullptr, "import gi.repository.NS", false);
            if (!gi_package(reader, k)) {
                add_module_load(reader, {}, dotted_text(reader, k, last), {},
                                reader.tokens[i].line);
            }
            return true;
        });
}

// importlib.import_module('gi.repository.NS'), or of a module of the program, at i.
void import_module_events_at(python_reader &reader, std::size_t i, std::size_t end)
{
    constexpr std::string_view repository = "gi.repository.";
    if (i + 3 < end && is_string(reader.tokens, i + 2) &&
        (is_op(reader.tokens, i + 3, ')') || is_op(reader.tokens, i + 3, ',')) &&
        reader.tokens[i + 2].text.starts_with(repository)) {
        token name = reader.tokens[i + 2];
        name.text.remove_prefix(repository.size());
        add_event(reader, name, nullptr, "importlib.import_module", false);
    } else if (i + 2 < end && is_string(reader.tokens, i + 2) &&
               !reader.tokens[i + 2].text.starts_with(".")) {
        add_module_load(reader, {}, reader.tokens[i + 2].text, {}, reader.tokens[i].line);
    }
}

// The needs that the tokens from i on state, as far as end.
void events_at(python_reader &reader, std::size_t first, std::size_t i, std::size_t end,
               bool statement_start)
{
    const token &t = reader.tokens[i];
    const auto bound = [&](const std::unordered_set<std::string_view> &names) {
        return !names.empty() && names.count(t.text) != 0;
    };
    if ((t.text == "require_version" || bound(reader.bare_require_version)) &&
        calls(reader, first, i, reader.gi_modules, reader.bare_require_version)) {
        if (i + 4 < end && is_string(reader.tokens, i + 2) && is_op(reader.tokens, i + 3, ',') &&
            is_string(reader.tokens, i + 4)) {
            add_event(reader, reader.tokens[i + 2], &reader.tokens[i + 4], "gi.require_version",
                      true);
        }
        return;
    }
    if ((t.text == "require_versions" || bound(reader.bare_require_versions)) &&
        calls(reader, first, i, reader.gi_modules, reader.bare_require_versions)) {
        if (!is_op(reader.tokens, i + 2, '{'))
            return;
        for (std::size_t k = i + 3;
             k + 2 < end && is_string(reader.tokens, k) && is_op(reader.tokens, k + 1, ':') &&
             is_string(reader.tokens, k + 2);
             k += is_op(reader.tokens, k + 3, ',') ? 4 : 3)
            add_event(reader, reader.tokens[k], &reader.tokens[k + 2], "gi.require_versions", true);
        return;
    }
    if ((t.text == "import_module" || bound(reader.bare_import_module)) &&
        calls(reader, first, i, reader.importlib_modules, reader.bare_import_module)) {
        import_module_events_at(reader, i, end);
        return;
    }
    if (t.text == "from" && statement_start && !gi_package(reader, i + 1))
        add_from_import(reader, i, end);
    if (t.text == "from" && is_name(reader.tokens, i + 1, "gi") &&
        is_op(reader.tokens, i + 2, '.') && is_name(reader.tokens, i + 3, "repository")) {
        gi_repository_events_at(reader, i, end);
    } else if (t.text == "import" && statement_start) {
        import_events_at(reader, i, end);
    }
}

// The first token after the first ':' outside brackets, at or after first.
std::size_t after_colon(const python_reader &reader, std::size_t first, std::size_t end)
{
    int depth = 0;
    for (std::size_t k = first; k < end; ++k) {
        if (reader.tokens[k].kind == token_kind::op &&
            outside_brackets(reader.tokens[k].text[0], depth) && reader.tokens[k].text[0] == ':')
            return k + 1;
    }
    return end;
}

struct ending {
    handler_end end;
    std::string_view raises; // the class raised; empty: the failure itself
};

// How the statements [first, end) end: the last one raises, exits or goes on.
// bound is the name that the handler binds the failure to (except E as bound).
ending ending_of(const token_list &tokens, std::size_t first, std::size_t end,
                 std::string_view bound)
{
    while (end > first && is_op(tokens, end - 1, ';'))
        --end;
    std::size_t start = first;
    int depth = 0;
    for (std::size_t k = first; k < end; ++k) {
        if (tokens[k].kind != token_kind::op)
            continue;
        const char c = tokens[k].text[0];
        if (outside_brackets(c, depth) && (c == ';' || (c == ':' && !is_op(tokens, k + 1, '='))))
            start = k + 1;
    }
    if (start >= end)
        return {handler_end::goes_on, {}};
    if (is_name(tokens, start, "raise")) {
        // raise, raise e, raise X(...), raise pkg.X from e: the class is the
        // last name of the dotted one.
        std::size_t k = start + 1;
        if (k >= end || !is_name(tokens, k))
            return {handler_end::rethrows, {}};
        while (is_op(tokens, k + 1, '.') && is_name(tokens, k + 2) && k + 2 < end)
            k += 2;
        const std::string_view raised = tokens[k].text;
        if (raised == "SystemExit")
            return {handler_end::exits, {}};
        return {handler_end::rethrows, raised == bound ? std::string_view{} : raised};
    }
    const bool module_exit =
        (is_name(tokens, start, "sys") && is_name(tokens, start + 2, "exit")) ||
        (is_name(tokens, start, "os") && is_name(tokens, start + 2, "_exit"));
    if (module_exit && is_op(tokens, start + 1, '.') && is_op(tokens, start + 3, '('))
        return {handler_end::exits, {}};
    if ((is_name(tokens, start, "exit") || is_name(tokens, start, "quit")) &&
        is_op(tokens, start + 1, '('))
        return {handler_end::exits, {}};
    return {handler_end::goes_on, {}};
}

// What the handler that begins at the except line takes: a bare except and
// BaseException everything; else the classes it names (their last part), which
// the decision matches with the failure's class and its bases.
try_handler handler_of(const python_reader &reader, const logical_line &line,
                       std::string_view &bound)
{
    const int at = reader.tokens[line.first].line;
    try_handler handler{
        .takes = {}, .raises = {}, .line = at, .takes_all = false, .end = handler_end::goes_on};
    std::size_t k = line.first + 1;
    if (is_op(reader.tokens, k, '*'))
        ++k;
    if (is_op(reader.tokens, k, ':')) {
        handler.takes_all = true;
        return handler;
    }
    for (; k < line.end && !is_op(reader.tokens, k, ':') && !is_name(reader.tokens, k, "as"); ++k) {
        if (!is_name(reader.tokens, k) || is_op(reader.tokens, k + 1, '.'))
            continue;
        handler.takes.push_back(reader.tokens[k].text);
        handler.takes_all = handler.takes_all || reader.tokens[k].text == "BaseException";
    }
    if (is_name(reader.tokens, k, "as") && is_name(reader.tokens, k + 1))
        bound = reader.tokens[k + 1].text;
    return handler;
}

// A frame ends before the line at index next (or at the file's end): a handler
// learns how its body ends, from the last line of its body.
void close_frame(python_reader &reader, const frame &f, std::size_t next)
{
    if (f.kind == frame_kind::dead) {
        --reader.dead;
        return;
    }
    if (f.kind != frame_kind::handler)
        return;
    const std::size_t last = next - 1;
    const logical_line line{0, reader.previous.size(), 0};
    try_handler &handler = reader.reading.handlers[static_cast<std::size_t>(f.index)];
    // A last line deeper than the body's first stands in a statement of its own
    // (an if, a loop): some path reaches the handler's end, and the program goes
    // on. So each line is read for at most one handler.
    if (last != f.line_index && reader.previous_indent > f.body_indent) {
        handler.end = handler_end::goes_on;
        return;
    }
    const ending e = ending_of(reader.previous, last == f.line_index ? f.body_begin : line.first,
                               line.end, f.bound);
    handler.end = e.end;
    handler.raises = e.raises;
}

// if Repository.get_default().enumerate_versions('NS'): (or elif) a body that runs
// only where a typelib of NS is installed: the string NS; nullptr.
const token *checked_namespace(const python_reader &reader, const logical_line &line)
{
    if (!is_name(reader.tokens, line.first, "if") && !is_name(reader.tokens, line.first, "elif"))
        return nullptr;
    // A chain of names, dots and calls without arguments leads to the check.
    std::size_t k = line.first + 1;
    while (k < line.end && !is_name(reader.tokens, k, "enumerate_versions")) {
        const bool call = is_op(reader.tokens, k, '(') && is_op(reader.tokens, k + 1, ')');
        if (!(is_name(reader.tokens, k) && !is_name(reader.tokens, k, "not")) &&
            !is_op(reader.tokens, k, '.') && !call)
            return nullptr;
        k += call ? 2 : 1;
    }
    if (is_op(reader.tokens, k + 1, '(') && is_string(reader.tokens, k + 2) &&
        is_op(reader.tokens, k + 3, ')') && is_op(reader.tokens, k + 4, ':') &&
        (k == line.first + 1 || is_op(reader.tokens, k - 1, '.')))
        return &reader.tokens[k + 2];
    return nullptr;
}

// with contextlib.suppress(A, B): (or the name that the file imported suppress as):
// a failure of those classes in its body goes on. The handler that stands for it.
bool suppress_handler(const python_reader &reader, const logical_line &line, try_handler &handler)
{
    std::size_t k = line.first + (is_name(reader.tokens, line.first, "async") ? 1 : 0);
    if (!is_name(reader.tokens, k, "with"))
        return false;
    ++k;
    if (is_name(reader.tokens, k) && reader.contextlib_modules.count(reader.tokens[k].text) != 0 &&
        is_op(reader.tokens, k + 1, '.') && is_name(reader.tokens, k + 2, "suppress")) {
        k += 2;
    } else if (!is_name(reader.tokens, k) ||
               reader.bare_suppress.count(reader.tokens[k].text) == 0) {
        return false;
    }
    if (!is_op(reader.tokens, k + 1, '('))
        return false;
    handler = {.takes = {},
               .raises = {},
               .line = reader.tokens[line.first].line,
               .takes_all = false,
               .end = handler_end::goes_on,
               .suppresses = true};
    for (k += 2; k < line.end && !is_op(reader.tokens, k, ')'); ++k) {
        if (!is_name(reader.tokens, k) || is_op(reader.tokens, k + 1, '.'))
            continue;
        handler.takes.push_back(reader.tokens[k].text);
        handler.takes_all = handler.takes_all || reader.tokens[k].text == "BaseException";
    }
    // Only a with of this one manager: with a, suppress(...) is not read.
    return is_op(reader.tokens, k, ')') && is_op(reader.tokens, k + 1, ':');
}

// The value of an if's or elif's condition where the file fixes it: 0 for False,
// TYPE_CHECKING (typing.TYPE_CHECKING) and a constant that is false, 1 for True
// and a constant that is true, either negated by not; -1 where it is not fixed.
int condition_value(const python_reader &reader, const logical_line &line)
{
    std::size_t k = line.first + 1;
    std::size_t parentheses = 0;
    for (; is_op(reader.tokens, k, '('); ++k)
        ++parentheses;
    const bool negated = is_name(reader.tokens, k, "not");
    k += negated ? 1 : 0;
    int value = -1;
    if (is_name(reader.tokens, k, "False") || is_name(reader.tokens, k, "True")) {
        value = reader.tokens[k].text == "True" ? 1 : 0;
    } else if (is_name(reader.tokens, k) && !is_op(reader.tokens, k + 1, '.')) {
        const auto found = reader.constant_candidates.find(reader.tokens[k].text);
        const auto bound = reader.bindings.find(reader.tokens[k].text);
        if (found != reader.constant_candidates.end() && bound != reader.bindings.end() &&
            bound->second == 1)
            value = found->second ? 1 : 0;
        if (reader.tokens[k].text == "TYPE_CHECKING")
            value = 0;
    } else {
        while (is_name(reader.tokens, k) && is_op(reader.tokens, k + 1, '.'))
            k += 2;
        if (is_name(reader.tokens, k, "TYPE_CHECKING"))
            value = 0;
    }
    for (++k; parentheses > 0 && is_op(reader.tokens, k, ')'); ++k)
        --parentheses;
    if (value < 0 || parentheses != 0 || !is_op(reader.tokens, k, ':'))
        return -1;
    return negated ? 1 - value : value;
}

// Whether the line is an if, elif or else whose body never runs: its condition is
// fixed false, or a branch before it in its chain surely ran. Every line is read
// here, as each one that is no elif or else ends the chains at its indentation.
bool opens_dead_body(python_reader &reader, const logical_line &line)
{
    while (!reader.chains.empty() && reader.chains.back().indent > line.indent)
        reader.chains.pop_back();
    const bool if_ = is_name(reader.tokens, line.first, "if");
    const bool elif = is_name(reader.tokens, line.first, "elif");
    const bool else_ =
        is_name(reader.tokens, line.first, "else") && is_op(reader.tokens, line.first + 1, ':');
    const bool in_chain = !reader.chains.empty() && reader.chains.back().indent == line.indent;
    if (in_chain && (if_ || !(elif || else_)))
        reader.chains.pop_back();
    if (if_) {
        const int value = condition_value(reader, line);
        reader.chains.push_back({line.indent,
                                 value == 1   ? branch_state::taken
                                 : value == 0 ? branch_state::all_false
                                              : branch_state::undecided,
                                 reader.tokens[line.first].line});
        return value == 0;
    }
    if (!in_chain || !(elif || else_))
        return elif && condition_value(reader, line) == 0;
    if_chain &chain = reader.chains.back();
    ++chain.branch;
    if (chain.state == branch_state::taken)
        return true;
    if (else_)
        return false;
    const int value = condition_value(reader, line);
    if (value == 1)
        chain.state = branch_state::taken;
    return value == 0;
}

// The chain whose branch holds the line, where its condition is not decided: the
// line's own if, elif or else, else the innermost chain around it.
void note_branch(python_reader &reader)
{
    reader.chain_line = 0;
    reader.chain_branch = 0;
    if (!reader.chains.empty() && reader.chains.back().state == branch_state::undecided) {
        reader.chain_line = reader.chains.back().line;
        reader.chain_branch = reader.chains.back().branch;
    }
}

// def NAME(...): and class NAME(BASES): open frames of their own, so that a
// failure raised inside a function goes to its calls.
void open_definition(python_reader &reader, const logical_line &line, std::size_t l)
{
    std::size_t k = line.first + (is_name(reader.tokens, line.first, "async") ? 1 : 0);
    if (is_name(reader.tokens, k, "def") && is_name(reader.tokens, k + 1)) {
        std::string_view class_name;
        if (reader.tokens[k + 1].text == "__init__" && !reader.frames.empty() &&
            reader.frames.back().kind == frame_kind::class_body)
            class_name = reader.frames.back().bound;
        reader.reading.functions.push_back({reader.tokens[k + 1].text, class_name});
        const int index = static_cast<int>(reader.reading.functions.size()) - 1;
        reader.frames.push_back({line.indent, frame_kind::function, -1, index, l, k, {}});
        return;
    }
    if (!is_name(reader.tokens, k, "class") || !is_name(reader.tokens, k + 1))
        return;
    add_class(reader.reading, reader.tokens, k + 1, line.end);
    reader.frames.push_back(
        {line.indent, frame_kind::class_body, -1, -1, l, k, reader.tokens[k + 1].text});
}

// A call by name at i: f(...), self.f(...), cls.f(...).
void note_call(python_reader &reader, std::size_t first, std::size_t i)
{
    if (!is_op(reader.tokens, i + 1, '('))
        return;
    if (i > first && is_op(reader.tokens, i - 1, '.')) {
        if (!(i >= first + 2 &&
              (is_name(reader.tokens, i - 2, "self") || is_name(reader.tokens, i - 2, "cls")) &&
              !(i >= first + 3 && is_op(reader.tokens, i - 3, '.'))))
            return;
    } else if (i > first &&
               (is_name(reader.tokens, i - 1, "def") || is_name(reader.tokens, i - 1, "class"))) {
        return;
    }
    reader.reading.calls.push_back(
        {reader.tokens[i].text, current_guard(reader), current_function(reader)});
}

bool loads_a_module(const python_reader &reader, std::string_view word)
{
    return word == "import" || word == "from" || word == "import_module" ||
           reader.bare_import_module.count(word) != 0;
}

// Closes the frames that a line no deeper than they are ends; an except at a
// try's own indentation opens the try's next handler, and an else after a handler
// the try's else body: returns the try's index then, else -1. (else, finally and
// elif end the body before them so too.)
int close_frames_before(python_reader &reader, const logical_line &line, std::size_t l, bool except,
                        bool else_)
{
    while (!reader.frames.empty()) {
        const frame top = reader.frames.back();
        if (line.indent > top.indent)
            break;
        const bool of_try = top.kind == frame_kind::try_body || top.kind == frame_kind::handler;
        const bool same = line.indent == top.indent;
        close_frame(reader, top, l);
        reader.frames.pop_back();
        if (same && of_try && (except || (else_ && top.kind == frame_kind::handler)))
            return top.try_index;
    }
    return -1;
}

// The frame that the line opens, if any; returns where its events start.
std::size_t open_frame_at(python_reader &reader, const logical_line &line, std::size_t l)
{
    const std::size_t first = line.first;
    const token &keyword = reader.tokens[first];
    const bool is_keyword = keyword.kind == token_kind::name;
    const bool else_ = is_keyword && keyword.text == "else";
    const int handler_try =
        close_frames_before(reader, line, l, is_keyword && keyword.text == "except", else_);
    const bool dead_body = opens_dead_body(reader, line);
    note_branch(reader);
    if (handler_try >= 0 && else_) {
        const std::size_t scan_from = after_colon(reader, first, line.end);
        reader.frames.push_back(
            {line.indent, frame_kind::try_else, handler_try, -1, l, scan_from, {}});
        return scan_from;
    }
    if (handler_try >= 0) {
        std::string_view bound;
        const int index = add_handler(reader.reading, handler_try, handler_of(reader, line, bound));
        const std::size_t scan_from = after_colon(reader, first, line.end);
        reader.frames.push_back(
            {line.indent, frame_kind::handler, handler_try, index, l, scan_from, bound});
        return scan_from;
    }
    if (is_keyword && keyword.text == "try" && is_op(reader.tokens, first + 1, ':')) {
        const int index = open_try(reader.reading, current_guard(reader), current_function(reader));
        reader.frames.push_back({line.indent, frame_kind::try_body, index, -1, l, first + 2, {}});
        return first + 2;
    }
    if (reader.dead == 0) {
        if (const token *checked = checked_namespace(reader, line)) {
            const std::size_t scan_from = after_colon(reader, first, line.end);
            reader.frames.push_back({line.indent, frame_kind::checked, -1, -1, l, scan_from,
                                     checked->text, -1, keyword.line});
            return scan_from;
        }
        try_handler suppress;
        if (suppress_handler(reader, line, suppress)) {
            const int index =
                open_try(reader.reading, current_guard(reader), current_function(reader));
            add_handler(reader.reading, index, std::move(suppress));
            const std::size_t scan_from = after_colon(reader, first, line.end);
            reader.frames.push_back(
                {line.indent, frame_kind::try_body, index, -1, l, scan_from, {}});
            return scan_from;
        }
    }
    if (dead_body) {
        reader.frames.push_back({line.indent, frame_kind::dead, -1, -1, l, first, {}});
        ++reader.dead;
    } else if (reader.dead == 0) {
        open_definition(reader, line, l);
    }
    return first;
}

// Reads the logical lines as the lexer makes them, holding the one before too.
void read_lines(python_reader &reader, lexer &lex, std::vector<token> &current,
                std::vector<token> &previous)
{
    logical_line line{0, 0, 0};
    int indent_before = 0;
    std::size_t l = 0;
    for (;; ++l) {
        previous.swap(current);
        reader.previous_indent = indent_before;
        if (!lex_line(lex, line))
            break;
        indent_before = line.indent;
        if (!reader.frames.empty() && l > 0 && reader.frames.back().line_index == l - 1)
            reader.frames.back().body_indent = line.indent;
        const std::size_t first = line.first;
        const std::size_t scan_from = open_frame_at(reader, line, l);
        if (reader.dead > 0)
            continue;
        for (std::size_t i = scan_from; i < line.end; ++i) {
            if (reader.tokens[i].kind != token_kind::name)
                continue;
            // A file that never names gi states no need: it matters only as it
            // loads the modules of the program.
            if (!reader.names_gi && !loads_a_module(reader, reader.tokens[i].text))
                continue;
            const bool statement_start =
                i == first || is_op(reader.tokens, i - 1, ';') || is_op(reader.tokens, i - 1, ':');
            events_at(reader, first, i, line.end, statement_start);
            note_call(reader, first, i);
        }
    }
    while (!reader.frames.empty()) {
        close_frame(reader, reader.frames.back(), l);
        reader.frames.pop_back();
    }
}

// from .a.b import c, d: the paths it may load beside the file, "a/b/c", "a/b/d"
// and "a/b" ("../" before them for each dot past the first).
void add_relative_loads(const std::vector<token> &tokens, const logical_line &line,
                        source_reading &reading)
{
    std::size_t k = line.first + 1;
    std::string module = relative_prefix(tokens, k, line.end, relative_form::bare);
    for (; k < line.end && tokens[k].kind == token_kind::name && tokens[k].text != "import"; ++k) {
        module.append(tokens[k].text).append("/");
        if (k + 1 < line.end && tokens[k + 1].kind == token_kind::op &&
            tokens[k + 1].text[0] == '.')
            ++k;
    }
    if (!module.empty() && module.back() == '/')
        reading.loaded_relative.push_back(module.substr(0, module.size() - 1));
    for (++k; k < line.end; ++k) {
        if (tokens[k].kind == token_kind::name && tokens[k].text != "as" &&
            !(tokens[k - 1].kind == token_kind::name && tokens[k - 1].text == "as"))
            reading.loaded_relative.push_back(module + std::string(tokens[k].text));
    }
}

// The classes of a file that never names gi, and the names that its imports
// hold: what the run asks of it unless it loads a module that states needs.
void read_partially(const std::vector<token> &tokens, const logical_line &line,
                    bool names_import_module, source_reading &reading)
{
    const token &first = tokens[line.first];
    const bool import_line =
        first.kind == token_kind::name && (first.text == "import" || first.text == "from");
    // An absolute import names its top-level package first; a relative one
    // (from . import b, from .a import b) names modules beside the file.
    const bool relative = import_line && first.text == "from" && line.first + 1 < line.end &&
                          tokens[line.first + 1].kind == token_kind::op &&
                          tokens[line.first + 1].text[0] == '.';
    if (relative)
        add_relative_loads(tokens, line, reading);
    bool import_module = false;
    // Most lines neither import nor call import_module: their tokens hold no load.
    const std::size_t loads_end = import_line || names_import_module ? line.end : line.first;
    for (std::size_t k = line.first + 1; k < loads_end; ++k) {
        const token &t = tokens[k];
        import_module = import_module || (t.kind == token_kind::name && t.text == "import_module");
        if (t.kind == token_kind::name && import_line && !relative) {
            reading.loaded_names.push_back(t.text);
        } else if (t.kind == token_kind::string && import_module) {
            for (std::size_t from = 0; from <= t.text.size();) {
                const std::size_t dot = std::min(t.text.find('.', from), t.text.size());
                reading.loaded_names.push_back(t.text.substr(from, dot - from));
                from = dot + 1;
            }
        }
    }
    if (is_name(tokens, line.first, "class") && is_name(tokens, line.first + 1))
        add_class(reading, tokens, line.first + 1, line.end);
}

// The tokens of the line read and of the one before, kept from file to file on
// each thread: fresh vectors would fault their memory in for each of a run's
// thousands of small files.
struct line_tokens {
    std::vector<token> current;
    std::vector<token> previous;
};

// Reached through a call that is never inlined: the place of a thread's own
// variable in a module is asked of the runtime at each use, which the compiler
// would otherwise repeat inside the reader's loops.
[[gnu::noinline]] line_tokens &thread_line_tokens()
{
    thread_local line_tokens lines;
    return lines;
}

// A first reading takes what a partial reading takes, and whether the file names
// gi; most files never do, and are read no further: true where it is so read, in
// part, into reading.
bool read_in_part(std::string_view source, source_reading &reading, std::vector<token> &current)
{
    source_reading first_reading;
    logical_line line{0, 0, 0};
    lexer lex{source, after_byte_order_mark(source), 1, 0, current, first_reading};
    if (!names_anywhere(source, "gi") && !names_anywhere(source, "import_module")) {
        while (skim_lines(lex, line))
            read_partially(current, line, false, first_reading);
    } else {
        while (!lex.names_gi && lex_line(lex, line))
            read_partially(current, line, lex.names_import_module, first_reading);
    }
    if (lex.names_gi)
        return false;
    first_reading.partial = true;
    reading = std::move(first_reading);
    return true;
}

} // namespace

void read_python_source(std::string_view source, source_reading &reading, bool partial_if_no_gi)
{
    line_tokens &lines = thread_line_tokens();
    std::vector<token> &current = lines.current;
    std::vector<token> &previous = lines.previous;
    current.clear();
    previous.clear();
    if (partial_if_no_gi && read_in_part(source, reading, current))
        return;
    python_reader reader{current,
                         previous,
                         reading,
                         {"gi"},
                         {"importlib"},
                         {},
                         {},
                         {},
                         {"contextlib"},
                         {},
                         {},
                         0,
                         true,
                         {},
                         {},
                         0,
                         {},
                         {},
                         {},
                         0,
                         0};
    logical_line line{0, 0, 0};
    // The names that the file binds to gi and importlib, wherever it binds them,
    // are learnt before its needs are read.
    // What this reading meets that it cannot follow, the reading of needs tells.
    // cppcheck-suppress unassignedVariable ; the lexer writes to it
    source_reading ignored;
    lexer lex{source, after_byte_order_mark(source), 1, 0, current, ignored};
    while (lex_line(lex, line)) {
        learn_bindings(reader, line);
        learn_constants(reader, line);
    }
    reader.names_gi = lex.names_gi;
    lexer again{source, after_byte_order_mark(source), 1, 0, current, reading};
    read_lines(reader, again, current, previous);
}

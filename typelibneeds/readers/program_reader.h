// What the Python and JavaScript readers share: the events they emit, the try
// statements that guard them, and the routine that settles which of those a
// program survives. Each language has a lexer and a reader of its tokens; the
// decision of what the events add up to is made once, in file_needs.cpp and run_needs.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Memory for the lists of records that a large file fills (its needs, tries and
// handlers): a list of megabytes starts at a huge page's boundary, where the
// kernel may back it with huge pages, so that filling it takes a few page faults
// rather than one for each 4 KiB.
void *allocate_records(std::size_t bytes);
void free_records(void *records, std::size_t bytes);

template <class T> struct record_allocator {
    using value_type = T;
    record_allocator() = default;
    template <class U> explicit record_allocator(const record_allocator<U> &) {}
    T *allocate(std::size_t n) { return static_cast<T *>(allocate_records(n * sizeof(T))); }
    void deallocate(T *p, std::size_t n) { free_records(p, n * sizeof(T)); }
    bool operator==(const record_allocator &) const = default;
};

template <class T> using record_list = std::vector<T, record_allocator<T>>;

// A check that a load stands under: it runs only where the namespace is there
// (checkSymbol, Repository.enumerate_versions), or its failure goes on
// (contextlib.suppress, a handler of its own).
enum class need_check : unsigned char {
    none,
    check_symbol,
    enumerate_versions,
    suppress,
    fallback, // loaded by a fallback's handler only: the first choice goes without it
    branches, // a version in one branch of an if whose condition is not decided (checked_at)
};

// A need as the file states it, before the file's needs are decided.
struct need_event {
    std::string_view name;
    std::string_view version; // data() == nullptr: none stated
    const char *form;
    // For a required one: the error that leaves the file when it fails, which a
    // file that loads this one may take; empty where the program exits.
    std::string_view escapes;
    int line;
    int guard;           // the try whose handlers take its failure first; -1: none
    int frame;           // the handler it is directly in (an index into handlers); -1
    int function = -1;   // the function whose body holds it (Python); -1: none
    std::uint32_t group; // 0, or the id that its alternatives share
    int checked_at;      // the line of the check that the load stands under; 0
    int decided_at;      // for an optional one: the line of the handler that goes on
    bool states_version; // fails with Python's ValueError, not ImportError
    bool optional;       // the program goes on when it fails: the decision sets it
    bool version_only;   // gives the version of the file's loads, and is no need itself
    // What made it optional where no handler did, or what the handler is.
    need_check check = need_check::none;
    // In Python: the if chain (by its if's line) that the event stands in, where its
    // condition is not decided, and which of its branches; 0: none.
    int chain = 0;
    int branch = 0;
};

// How a handler's body ends: whether the program goes on after it.
enum class handler_end : unsigned char { goes_on, rethrows, exits };

struct try_handler {
    // The classes it names (the last part of a dotted name), Exception among them.
    std::vector<std::string_view> takes;
    // With rethrows: the class that it raises; empty: the failure it took.
    std::string_view raises;
    int line;
    int next_in_try = -1; // the next handler of its try, in the order written; -1: none
    bool takes_all;       // a bare except, BaseException, a JavaScript catch
    handler_end end;
    bool suppresses = false; // with contextlib.suppress(...): the with statement's own
};

// The handlers of a try are chained through next_in_try: a try holds no list of
// its own, as a large file holds a try for every few lines.
struct try_statement {
    int parent;             // the try that takes what escapes this one; -1: none
    int function;           // the function whose body holds it; -1: none
    int first_handler = -1; // indices into handlers
    int last_handler = -1;
};

// A function (or a method) of the file: a failure that one of its handlers raises
// goes to the try around each call of it.
struct function_def {
    std::string_view name;
    std::string_view class_name; // for __init__: the class, whose calls construct it
};

struct call_site {
    std::string_view name; // f(), self.f(), cls.f()
    int guard;             // the try around it; -1: none
    int function;          // the function whose body holds it; -1: none
};

// class NAME(BASE, ...): what a handler of a base takes.
struct class_def {
    std::string_view name;
    std::vector<std::string_view> bases;
};

// A load of another module of the program: import a.b, from . import b,
// importlib.import_module('a.b'), imports.a.b, import('./b.js').
struct module_load {
    std::vector<std::string> candidates; // module paths without suffix: "a/b", "./b"
    int line;
    int guard;
    int function;
    // Me.imports.a.b: a module of the program's own tree (a gnome-shell extension's
    // folder), found under a directory above the loading script, not along a search path.
    bool in_own_tree = false;
};

struct source_reading {
    record_list<need_event> events;
    record_list<try_statement> tries;
    record_list<try_handler> handlers;
    std::vector<function_def> functions;
    std::vector<call_site> calls;
    std::vector<class_def> classes;
    std::vector<module_load> modules;
    // A Python file that never names gi is first read only for its classes and
    // the names its import statements hold: it is read in full
    // where it loads a module of the run that states needs.
    bool partial = false;
    std::vector<std::string_view> loaded_names; // absolute imports: a.b.c
    std::vector<std::string> loaded_relative;   // from . import b: "b"; from ..a import b: "../a/b"
    const char *trouble = nullptr;
    int trouble_line = 0;
    int resumed_line = 0;
};

// Notes the first place that a reader could not follow, and where it read on.
void note_trouble(source_reading &reading, const char *what, int line, int resumed_line);

// Opens a try inside the try parent (-1: none) and the function (-1: none);
// returns its index.
int open_try(source_reading &reading, int parent, int function);

// Adds handler as the last of the try at try_index; returns its index.
int add_handler(source_reading &reading, int try_index, try_handler handler);

// The try whose handlers take a failure in a try's body, or in one of its
// handlers' bodies: the try itself; the try around it.
int guard_in(const source_reading &reading, int try_index, bool in_handler);

// The classes of the run's files, by name: their bases.
struct class_map {
    std::unordered_map<std::string, std::vector<std::string>> bases;
};
void add_classes(class_map &classes, const source_reading &reading);

// What becomes of a failure of the class kind met at the try guard (-1: none)
// inside function (-1: none).
struct failure_outcome {
    enum { goes_on, exits, escapes } what;
    int handler;                // with goes_on: the handler that goes on
    std::string_view leaves_as; // with escapes: the class that leaves the file
};
failure_outcome outcome_of_failure(const source_reading &reading, const class_map &classes,
                                   int guard, int function, std::string_view kind);

// Marks each event optional where a handler takes its failure and the program
// goes on, and joins a version that a try states with the other version that its
// handler states instead, as alternatives.
void settle_guarded_events(source_reading &reading, const class_map &classes);

// Python and JavaScript sources, tokenized as the languages do.
// With partial_if_no_gi, a source that never names gi is read partially.
void read_python_source(std::string_view source, source_reading &reading,
                        bool partial_if_no_gi = false);
void read_javascript_source(std::string_view source, source_reading &reading);

// Bytes of names: ASCII letters, digits, '_', every byte of a UTF-8 sequence,
// and in JavaScript '$'. Tables, because the readers ask for every byte of a file.
constexpr std::array<bool, 256> name_byte_table(bool dollar)
{
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[static_cast<std::size_t>(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                             (c >= '0' && c <= '9') || c == '_' ||
                                             (dollar && c == '$') || c >= 0x80;
    }
    return table;
}
inline constexpr std::array<bool, 256> python_name_bytes = name_byte_table(false);
inline constexpr std::array<bool, 256> javascript_name_bytes = name_byte_table(true);

inline bool python_name_byte(unsigned char c)
{
    return python_name_bytes[c];
}

inline bool javascript_name_byte(unsigned char c)
{
    return javascript_name_bytes[c];
}

// A token of either language: a name, a string's contents, an operator, or a
// value (a number; in JavaScript a template's end or a regular expression too).
enum class token_kind : unsigned char { name, string, op, value };

struct token {
    std::string_view text; // a name, an operator, a string's contents
    int line;
    token_kind kind;
    bool block = false; // in JavaScript: a '{' or '}' of a block, not of an object
};

using token_list = std::vector<token>;

// Adds an event for the namespace that the token name holds, with the version
// that the token version holds (nullptr, or one with no text: none stated), at
// the version's line where there is one: that is where the load fails. Only when
// the name could be a namespace and the version a version; anything else is no
// need, and never reaches a dependency line. Returns the event added; nullptr for none.
need_event *add_need_event(source_reading &reading, const token &name, const token *version,
                           const char *form, bool states_version, int guard, int frame);

inline const token *token_at(const token_list &tokens, std::size_t i)
{
    return i < tokens.size() ? &tokens[i] : nullptr;
}

// Whether token i is there and a name (the given one, where given), an operator
// that starts with c, or a string: over a whole file's tokens, or over the ones
// that a reader holds (each has its token_at).
template <class Tokens>
inline bool is_name(const Tokens &tokens, std::size_t i, std::string_view text = {})
{
    const token *t = token_at(tokens, i);
    return t && t->kind == token_kind::name && (text.empty() || t->text == text);
}

template <class Tokens> inline bool is_op(const Tokens &tokens, std::size_t i, char c)
{
    const token *t = token_at(tokens, i);
    return t && t->kind == token_kind::op && t->text[0] == c;
}

template <class Tokens> inline bool is_string(const Tokens &tokens, std::size_t i)
{
    const token *t = token_at(tokens, i);
    return t && t->kind == token_kind::string;
}

// The text's prelude, as both languages read it: where its code starts after a
// byte-order mark.
inline std::size_t after_byte_order_mark(std::string_view text)
{
    return text.starts_with("\xef\xbb\xbf") ? 3 : 0;
}

// The length of the line end at pos: "\n", "\r\n" or "\r" (both languages end
// lines so); 0 for none.
inline std::size_t line_end_at(std::string_view text, std::size_t pos)
{
    if (pos >= text.size())
        return 0;
    if (text[pos] == '\n')
        return 1;
    if (text[pos] == '\r')
        return pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
    return 0;
}

// Steps over a backslash at pos and what it escapes in a string: a line end
// (counted, as the string goes on on the next line) or one byte.
inline void skip_escape(std::string_view text, std::size_t &pos, int &line)
{
    ++pos;
    if (const std::size_t nl = line_end_at(text, pos)) {
        pos += nl;
        ++line;
    } else if (pos < text.size()) {
        ++pos;
    }
}

// Where the line that holds pos ends.
inline std::size_t end_of_line(std::string_view text, std::size_t pos)
{
    if (pos >= text.size())
        return text.size();
    const auto *newline =
        static_cast<const char *>(std::memchr(text.data() + pos, '\n', text.size() - pos));
    const std::size_t end = newline ? static_cast<std::size_t>(newline - text.data()) : text.size();
    const auto *carriage_return =
        static_cast<const char *>(std::memchr(text.data() + pos, '\r', end - pos));
    return carriage_return ? static_cast<std::size_t>(carriage_return - text.data()) : end;
}

// A NUL byte is no text: the reader notes it and reads on at the next line.
inline std::size_t skip_nul(source_reading &reading, std::string_view text, std::size_t pos,
                            int line)
{
    note_trouble(reading, "a byte that is not text", line, line + 1);
    return end_of_line(text, pos);
}

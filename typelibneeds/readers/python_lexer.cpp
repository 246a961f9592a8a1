// Python sources, tokenized as Python's own tokenizer does (strings with their
// prefixes, f-strings whose replacement fields hold strings of their own, bracket
// depth and backslashes joining lines, indentation), a logical line at a time.
#include "python_lexer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace python {

namespace {

// Strings nest in f-strings' replacement fields; deeper than this is no program.
constexpr int deepest_string = 32;

// A string prefix that makes an f-string; any other prefix (r, u, b and their
// pairs) changes nothing in where a string ends.
bool is_fstring_prefix(std::string_view name)
{
    if (name.size() == 1)
        return name[0] == 'f' || name[0] == 'F';
    if (name.size() != 2)
        return false;
    const char a = static_cast<char>(name[0] | 0x20);
    const char b = static_cast<char>(name[1] | 0x20);
    return (a == 'f' && b == 'r') || (a == 'r' && b == 'f');
}

bool is_string_prefix(std::string_view name)
{
    if (name.empty() || name.size() > 2)
        return false;
    for (const char c : name) {
        const char lower = static_cast<char>(c | 0x20);
        if (lower != 'r' && lower != 'u' && lower != 'b' && lower != 'f')
            return false;
    }
    return true;
}

void lex_string(lexer &lex, bool fstring, int nesting);

// The bytes that may end a run of ordinary bytes inside a string.
constexpr std::array<bool, 256> string_stops = [] {
    std::array<bool, 256> table{};
    for (const char c : {'\\', '\'', '"', '\n', '\r', '{'})
        table[static_cast<unsigned char>(c)] = true;
    return table;
}();

// Where the run of ordinary string bytes from pos ends. A string's text is much
// of a Python file (docstrings), so it is passed 16 bytes at a time.
std::size_t next_string_stop(std::string_view text, std::size_t pos)
{
    using bytes16 = unsigned char __attribute__((vector_size(16)));
    while (pos + 16 <= text.size()) {
        bytes16 v;
        std::memcpy(&v, text.data() + pos, sizeof v);
        const auto stops =
            (v == '\\') | (v == '\'') | (v == '"') | (v == '\n') | (v == '\r') | (v == '{');
        std::uint64_t halves[2];
        std::memcpy(halves, &stops, sizeof halves);
        if ((halves[0] | halves[1]) != 0)
            break;
        pos += 16;
    }
    while (pos < text.size() && !string_stops[static_cast<unsigned char>(text[pos])])
        ++pos;
    return pos;
}

enum class byte_class : unsigned char {
    other,
    blank,
    line_end,
    name,
    digit,
    quote,
    hash,
    backslash,
    opener,
    closer,
    nul
};

constexpr std::array<byte_class, 256> byte_classes = [] {
    std::array<byte_class, 256> table{};
    for (int c = 0; c < 256; ++c) {
        byte_class &k = table[static_cast<std::size_t>(c)];
        if (c >= '0' && c <= '9') {
            k = byte_class::digit;
        } else if (python_name_bytes[static_cast<std::size_t>(c)]) {
            k = byte_class::name;
        }
    }
    table[' '] = table['\t'] = table['\f'] = byte_class::blank;
    table['\n'] = table['\r'] = byte_class::line_end;
    table['\''] = table['"'] = byte_class::quote;
    table['#'] = byte_class::hash;
    table['\\'] = byte_class::backslash;
    table['('] = table['['] = table['{'] = byte_class::opener;
    table[')'] = table[']'] = table['}'] = byte_class::closer;
    table[0] = byte_class::nul;
    return table;
}();

// A replacement field of an f-string, from its '{' to its '}': code, in which
// strings may reuse the f-string's own quote; then perhaps a format specifier that
// holds fields of its own.
void lex_field(lexer &lex, char quote, int nesting)
{
    ++lex.pos;
    int brackets = 0;
    bool in_spec = false;
    while (lex.pos < lex.text.size() && !lex.abandoned) {
        const char c = lex.text[lex.pos];
        if (const std::size_t nl = line_end_at(lex.text, lex.pos)) {
            lex.pos += nl;
            ++lex.line;
        } else if (in_spec) {
            if (c == '{') {
                lex_field(lex, quote, nesting);
            } else if (c == '}') {
                ++lex.pos;
                return;
            } else if (c == quote) {
                return; // the string ends; the field never did
            } else {
                ++lex.pos;
            }
        } else if (c == '\'' || c == '"') {
            lex_string(lex, false, nesting + 1);
        } else if (python_name_byte(static_cast<unsigned char>(c))) {
            const std::size_t start = lex.pos;
            while (lex.pos < lex.text.size() &&
                   python_name_byte(static_cast<unsigned char>(lex.text[lex.pos])))
                ++lex.pos;
            const std::string_view name = lex.text.substr(start, lex.pos - start);
            if (lex.pos < lex.text.size() &&
                (lex.text[lex.pos] == '\'' || lex.text[lex.pos] == '"') && is_string_prefix(name))
                lex_string(lex, is_fstring_prefix(name), nesting + 1);
        } else if (c == '#') {
            lex.pos = end_of_line(lex.text, lex.pos);
        } else if (c == '(' || c == '[' || c == '{') {
            ++brackets;
            ++lex.pos;
        } else if (c == ')' || c == ']' || (c == '}' && brackets > 0)) {
            brackets -= brackets > 0 ? 1 : 0;
            ++lex.pos;
        } else if (c == '}') {
            ++lex.pos;
            return;
        } else if (c == ':' && brackets == 0) {
            in_spec = true;
            ++lex.pos;
        } else {
            ++lex.pos;
        }
    }
}

// A string from its opening quote at pos. One that does not end ends at its
// line's end (a triple-quoted one is read on from the line after its opening),
// as Python's tokenizer reports it.
void lex_string(lexer &lex, bool fstring, int nesting)
{
    const int start_line = lex.line;
    const std::size_t opening = lex.pos;
    const char quote = lex.text[lex.pos];
    const bool triple = lex.pos + 2 < lex.text.size() && lex.text[lex.pos + 1] == quote &&
                        lex.text[lex.pos + 2] == quote;
    lex.pos += triple ? 3 : 1;
    const std::size_t start = lex.pos;
    if (nesting > deepest_string) {
        note_trouble(lex.reading, "strings nested too deep", start_line, start_line + 1);
        lex.pos = end_of_line(lex.text, lex.pos);
        lex.abandoned = true;
        return;
    }
    while (lex.pos < lex.text.size()) {
        if (lex.abandoned) {
            lex.abandoned = nesting > 0; // the outermost string ends with the line
            return;
        }
        lex.pos = next_string_stop(lex.text, lex.pos);
        if (lex.pos >= lex.text.size())
            break;
        const char c = lex.text[lex.pos];
        if (c == '\\') {
            skip_escape(lex.text, lex.pos, lex.line);
        } else if (c == quote &&
                   (!triple || (lex.pos + 2 < lex.text.size() && lex.text[lex.pos + 1] == quote &&
                                lex.text[lex.pos + 2] == quote))) {
            if (nesting == 0) {
                const std::string_view text = lex.text.substr(start, lex.pos - start);
                lex.names_gi = lex.names_gi || text.starts_with("gi.");
                if (lex.keeps_strings)
                    lex.tokens.push_back({text, start_line, token_kind::string});
            }
            lex.pos += triple ? 3 : 1;
            return;
        } else if (c == '\n' || c == '\r') {
            if (!triple) {
                note_trouble(lex.reading, "a string that does not end", start_line, lex.line + 1);
                return; // the line's end is read as one
            }
            lex.pos += line_end_at(lex.text, lex.pos);
            ++lex.line;
        } else if (fstring && c == '{') {
            if (lex.pos + 1 < lex.text.size() && lex.text[lex.pos + 1] == '{') {
                lex.pos += 2;
            } else {
                lex_field(lex, quote, nesting);
            }
        } else {
            ++lex.pos;
        }
    }
    note_trouble(lex.reading, "a string that does not end", start_line, start_line + 1);
    if (triple) {
        lex.pos = end_of_line(lex.text, opening);
        lex.line = start_line;
    }
}

// At the start of a line outside brackets: its indentation. Returns whether a
// logical line starts here (not a blank line or a comment's), with its indent.
bool start_of_line(lexer &lex, int &indent)
{
    indent = 0;
    for (; lex.pos < lex.text.size(); ++lex.pos) {
        const char c = lex.text[lex.pos];
        if (c == ' ') {
            ++indent;
        } else if (c == '\t') {
            indent = (indent / 8 + 1) * 8;
        } else if (c == '\f') {
            indent = 0; // as Python's tokenizer counts a form feed
        } else {
            break;
        }
    }
    if (lex.pos >= lex.text.size())
        return false;
    if (const std::size_t nl = line_end_at(lex.text, lex.pos)) {
        lex.pos += nl;
        ++lex.line;
        return false;
    }
    if (lex.text[lex.pos] == '#') {
        lex.pos = end_of_line(lex.text, lex.pos);
        return false;
    }
    return true;
}

// A number, a name, or a string that a prefix starts.
void lex_word(lexer &lex, bool number)
{
    const std::size_t start = lex.pos;
    // A number is a token: a name after it is no attribute of what stands before.
    if (number) {
        while (lex.pos < lex.text.size() &&
               (python_name_byte(static_cast<unsigned char>(lex.text[lex.pos])) ||
                lex.text[lex.pos] == '.'))
            ++lex.pos;
    } else {
        while (lex.pos < lex.text.size() &&
               python_name_byte(static_cast<unsigned char>(lex.text[lex.pos])))
            ++lex.pos;
    }
    const std::string_view word = lex.text.substr(start, lex.pos - start);
    if (number) {
        lex.tokens.push_back({word, lex.line, token_kind::value});
    } else if (lex.pos < lex.text.size() &&
               (lex.text[lex.pos] == '\'' || lex.text[lex.pos] == '"') && is_string_prefix(word)) {
        lex_string(lex, is_fstring_prefix(word), 0);
    } else {
        lex.tokens.push_back({word, lex.line, token_kind::name});
    }
    lex.names_gi = lex.names_gi || (!number && word == "gi");
    lex.names_import_module = lex.names_import_module || (!number && word == "import_module");
}

// One token, or what is no token (blanks, comments, joined lines), at lex.pos
// inside a logical line; returns whether the logical line ends here.
bool lex_token(lexer &lex)
{
    const auto c = static_cast<unsigned char>(lex.text[lex.pos]);
    switch (byte_classes[c]) {
    case byte_class::line_end:
        lex.pos += line_end_at(lex.text, lex.pos);
        ++lex.line;
        return lex.depth == 0;
    case byte_class::blank:
        do {
            ++lex.pos;
        } while (lex.pos < lex.text.size() &&
                 byte_classes[static_cast<unsigned char>(lex.text[lex.pos])] == byte_class::blank);
        break;
    case byte_class::hash:
        lex.pos = end_of_line(lex.text, lex.pos);
        break;
    case byte_class::backslash:
        ++lex.pos;
        if (const std::size_t joined = line_end_at(lex.text, lex.pos)) {
            lex.pos += joined;
            ++lex.line;
        }
        break;
    case byte_class::quote:
        lex_string(lex, false, 0);
        break;
    case byte_class::digit:
    case byte_class::name:
        lex_word(lex, byte_classes[c] == byte_class::digit);
        break;
    case byte_class::nul:
        lex.pos = skip_nul(lex.reading, lex.text, lex.pos, lex.line);
        break;
    case byte_class::opener:
    case byte_class::closer:
    case byte_class::other:
        if (byte_classes[c] == byte_class::opener) {
            ++lex.depth;
        } else if (byte_classes[c] == byte_class::closer && lex.depth > 0) {
            --lex.depth;
        }
        lex.tokens.push_back({lex.text.substr(lex.pos, 1), lex.line, token_kind::op});
        ++lex.pos;
        break;
    }
    return false;
}

// The bytes where skimming a line stops: what may start a string, a comment, a
// joined line or a bracket, or end the line.
constexpr std::array<char, 13> skim_stop_bytes{'\'', '"', '#', '\\', '(',  '[', '{',
                                               ')',  ']', '}', '\n', '\r', '\0'};
constexpr std::array<bool, 256> skim_stops = [] {
    std::array<bool, 256> table{};
    for (const char c : skim_stop_bytes)
        table[static_cast<unsigned char>(c)] = true;
    return table;
}();

// The bytes among the 16 at pos that a skim stops at, as bits; none past the
// text's end. Most of a text is passed so, 16 bytes at a time.
unsigned skim_stops_at(std::string_view text, std::size_t pos)
{
#if defined(__SSE2__)
    if (pos + 16 <= text.size()) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + pos));
        __m128i stops = _mm_setzero_si128();
        for (const char c : skim_stop_bytes)
            stops = _mm_or_si128(stops, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
        return static_cast<unsigned>(_mm_movemask_epi8(stops));
    }
#endif
    unsigned bits = 0;
    for (std::size_t k = 0; k < 16 && pos + k < text.size(); ++k)
        bits |= skim_stops[static_cast<unsigned char>(text[pos + k])] ? 1U << k : 0;
    return bits;
}

// Whether the quote at q opens an f-string: the name right before it is an
// f-string prefix, and no number that started before it holds it ("1.f" is one).
// A wrong yes costs only time: a line that seems to import is read again in full.
bool opens_fstring(std::string_view text, std::size_t q)
{
    std::size_t w = q;
    while (w > 0 && python_name_byte(static_cast<unsigned char>(text[w - 1])))
        --w;
    if (!is_fstring_prefix(text.substr(w, q - w)))
        return false;
    // Back over the names and dots before it: a part that starts with a digit
    // starts a number, which runs on over them all.
    for (std::size_t b = w; b > 0 && text[b - 1] == '.';) {
        std::size_t part = b - 1;
        while (part > 0 && python_name_byte(static_cast<unsigned char>(text[part - 1])))
            --part;
        if (part < b - 1 && text[part] >= '0' && text[part] <= '9')
            return false;
        b = part;
    }
    return true;
}

// At the start of a line outside brackets, past what precedes its first token
// (blanks, and backslashes, which join a line end or are dropped): whether that
// token starts a line that a first reading takes: import, from, class.
bool starts_a_kept_line(const lexer &lex, std::size_t pos)
{
    const std::string_view text = lex.text;
    for (;;) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\f'))
            ++pos;
        if (pos >= text.size() || text[pos] != '\\')
            break;
        ++pos;
        pos += line_end_at(text, pos);
    }
    if (pos >= text.size() || (text[pos] != 'i' && text[pos] != 'f' && text[pos] != 'c'))
        return false;
    std::size_t end = pos;
    while (end < text.size() && python_name_byte(static_cast<unsigned char>(text[end])))
        ++end;
    const std::string_view word = text.substr(pos, end - pos);
    return word == "import" || word == "from" || word == "class";
}

} // namespace

bool lex_line(lexer &lex, logical_line &line)
{
    lex.tokens.clear();
    lex.names_import_module = false;
    int indent = 0;
    while (lex.pos < lex.text.size()) {
        if (!lex.in_line) {
            if (start_of_line(lex, indent)) {
                lex.in_line = true;
                line.indent = indent;
            }
            continue;
        }
        if (lex_token(lex)) {
            lex.in_line = false;
            if (!lex.tokens.empty())
                break;
        }
    }
    lex.in_line = lex.in_line && lex.pos < lex.text.size();
    line.first = 0;
    line.end = lex.tokens.size();
    return !lex.tokens.empty();
}

bool skim_lines(lexer &lex, logical_line &line)
{
    bool line_start = true;
    while (lex.pos < lex.text.size()) {
        if (line_start && starts_a_kept_line(lex, lex.pos)) {
            if (lex_line(lex, line))
                return true;
            continue;
        }
        line_start = false;
        // Brackets, and line ends inside them, are taken from the block's bits;
        // any other stop is read from its place.
        const std::size_t block = lex.pos;
        unsigned bits = skim_stops_at(lex.text, block);
        for (; bits != 0; bits &= bits - 1) {
            const std::size_t at = block + static_cast<std::size_t>(__builtin_ctz(bits));
            const char c = lex.text[at];
            if (c == '(' || c == '[' || c == '{') {
                ++lex.depth;
            } else if (c == ')' || c == ']' || c == '}') {
                lex.depth -= lex.depth > 0 ? 1 : 0;
            } else if (c == '\n' && lex.depth > 0) {
                ++lex.line;
            } else {
                lex.pos = at;
                break;
            }
        }
        if (bits == 0) {
            lex.pos = std::min(block + 16, lex.text.size());
        } else if (lex.text[lex.pos] == '\n') {
            ++lex.pos;
            ++lex.line;
            line_start = true;
        } else if (lex.text[lex.pos] == '\'' || lex.text[lex.pos] == '"') {
            lex.keeps_strings = false;
            lex_string(lex, opens_fstring(lex.text, lex.pos), 0);
            lex.keeps_strings = true;
        } else if (lex.text[lex.pos] == '#') {
            lex.pos = end_of_line(lex.text, lex.pos);
        } else {
            // A "\r" line end, a backslash or a NUL, as a line reads them.
            line_start = lex_token(lex);
        }
    }
    return false;
}

bool names_anywhere(std::string_view text, std::string_view name)
{
    const auto word_at = [&](std::size_t at) {
        const std::size_t end = at + name.size();
        return text.substr(at).starts_with(name) &&
               (at == 0 || !python_name_byte(static_cast<unsigned char>(text[at - 1]))) &&
               (end == text.size() || !python_name_byte(static_cast<unsigned char>(text[end])));
    };
    std::size_t at = 0;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(name[0]);
    const __m128i second = _mm_set1_epi8(name[1]);
    for (; at + 17 <= text.size(); at += 16) {
        const auto *bytes = reinterpret_cast<const __m128i *>(text.data() + at);
        const __m128i pairs = _mm_and_si128(
            _mm_cmpeq_epi8(_mm_loadu_si128(bytes), first),
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + at + 1)),
                           second));
        for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(pairs)); bits != 0;
             bits &= bits - 1) {
            if (word_at(at + static_cast<std::size_t>(__builtin_ctz(bits))))
                return true;
        }
    }
#endif
    for (; at < text.size(); ++at) {
        if (word_at(at))
            return true;
    }
    return false;
}

} // namespace python

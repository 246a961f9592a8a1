#include "itxt_mend.h"

#include "byte_order.h"
#include "crc_index.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <libdeflate.h>
#include <sys/stat.h>

namespace {

// The input is held in one fixed buffer; bytes leave it unchanged except for
// repaired length fields, so output is written straight from it in big blocks.
// It holds a whole search window; twice that keeps reads and writes large.
constexpr std::size_t buffer_size = 1u << 20;
static_assert(buffer_size >= 2 * itxt_window);
// Input is read in blocks as large as the output takes at once. A pipe takes 64
// KiB at a time: blocks of 128 KiB keep the bytes that only pass through in the
// processor's cache between their read and their write, as with cat. A file,
// /dev/null or no output at all (a check) take large blocks, in fewer calls.
constexpr std::size_t pipe_read_block = 128u << 10;
constexpr std::size_t read_block = 512u << 10;
static_assert(read_block <= buffer_size);

constexpr std::size_t signature_size = 8;
constexpr std::size_t chunk_header_size = 8; // length and type
constexpr std::size_t crc_size = 4;
// The longest chunk length that PNG allows.
constexpr std::uint32_t max_png_length = 0x7fffffffu;
// Bytes of the longest chunk whose CRC the search compares: a length of max_itxt_length.
constexpr std::size_t search_window = max_itxt_length + chunk_header_size + crc_size;

constexpr unsigned char itxt_type[4] = {'i', 'T', 'X', 't'};
constexpr unsigned char iend_type[4] = {'I', 'E', 'N', 'D'};

struct stream_state {
    std::FILE *in;
    std::FILE *out; // nullptr when only scanning
    fate_sink sink;
    std::size_t pos;      // next byte to process
    std::size_t end;      // end of the bytes read
    std::size_t flushed;  // bytes before this are written
    std::uint64_t origin; // stream position of buffer[0]
    // The furthest candidate CRC position that a search has compared: a window
    // that starts at or before it overlaps an earlier one.
    std::uint64_t searched_until;
    bool at_eof; // no more input: its end, a read error or a write error
    int read_errno;
    int write_errno;
    std::uint64_t repaired;
    bool reached_iend;
    std::size_t read_block;
};

unsigned char buffer[buffer_size];

std::size_t available(const stream_state &s)
{
    return s.end - s.pos;
}

// errno when a call failed without setting it.
int failure_errno()
{
    return errno != 0 ? errno : EIO;
}

// After a write error nothing more is written or read: the run winds down.
void flush(stream_state &s)
{
    if (s.out && s.pos > s.flushed && s.write_errno == 0) {
        errno = 0;
        const std::size_t count = s.pos - s.flushed;
        if (std::fwrite(buffer + s.flushed, 1, count, s.out) != count) {
            s.write_errno = failure_errno();
            s.at_eof = true;
        }
    }
    s.flushed = s.pos;
}

// Makes at least `wanted` unprocessed bytes contiguous in the buffer, reading
// more input: the slow path of ensure, out of line so that the check of every
// chunk header stays a compare.
__attribute__((noinline)) bool refill(stream_state &s, std::size_t wanted)
{
    if (s.at_eof)
        return false;
    flush(s);
    std::memmove(buffer, buffer + s.pos, available(s));
    s.origin += s.pos;
    s.end -= s.pos;
    s.pos = 0;
    s.flushed = 0;
    while (available(s) < wanted && !s.at_eof) {
        errno = 0;
        const std::size_t got =
            std::fread(buffer + s.end, 1, std::min(s.read_block, buffer_size - s.end), s.in);
        s.end += got;
        // A read error ends the input too, and is reported once what was read is written.
        if (std::ferror(s.in))
            s.read_errno = failure_errno();
        if (got == 0 || std::feof(s.in) || std::ferror(s.in))
            s.at_eof = true;
    }
    return available(s) >= wanted;
}

// Makes at least `wanted` unprocessed bytes contiguous in the buffer, reading
// more input as needed. False when the input ends first.
inline bool ensure(stream_state &s, std::size_t wanted)
{
    return available(s) >= wanted || refill(s, wanted);
}

// Passes `count` bytes through unchanged. False when the input ends first, after
// everything that was read has been passed through.
bool pass_through(stream_state &s, std::uint64_t count)
{
    while (available(s) < count) {
        count -= available(s);
        s.pos = s.end;
        if (!ensure(s, 1))
            return false;
    }
    s.pos += static_cast<std::size_t>(count);
    return true;
}

std::uint64_t load_le64(const unsigned char *p)
{
    return static_cast<std::uint64_t>(p[0]) | static_cast<std::uint64_t>(p[1]) << 8 |
           static_cast<std::uint64_t>(p[2]) << 16 | static_cast<std::uint64_t>(p[3]) << 24 |
           static_cast<std::uint64_t>(p[4]) << 32 | static_cast<std::uint64_t>(p[5]) << 40 |
           static_cast<std::uint64_t>(p[6]) << 48 | static_cast<std::uint64_t>(p[7]) << 56;
}

// The longest length whose CRC a search can compare, with chunk_bytes at hand
// from the chunk's start.
std::size_t last_candidate_length(std::size_t chunk_bytes)
{
    return std::min(chunk_bytes - chunk_header_size - crc_size, max_itxt_length);
}

// The search: the first length after `length`, up to last_length, whose next four
// bytes equal the CRC of type and data. reg holds the CRC register (the CRC
// without its final inversion) of type and data up to `length`; it advances one
// byte per length and is never recomputed. Returns 0 when no length matches,
// with length and reg advanced to last_length, so that the search can go on
// from there once more bytes are at hand.
//
// Four lengths are taken per round: their four registers all come from the
// register before the round, so the table lookups do not wait on each other.
// Out of line, the hot loop is compiled alone, whatever its callers become;
// inlined into its caller it measured no faster.
__attribute__((noinline)) std::uint32_t search_length(const unsigned char *data,
                                                      std::size_t &length, std::uint32_t &reg,
                                                      std::size_t last_length)
{
    const auto &t = crc_rows;
    for (; length + 4 <= last_length; length += 4) {
        // Bytes length to length + 7 hold the next four data bytes, and the four
        // candidate CRCs of this round, big-endian, one byte apart. They are
        // compared inverted, as the registers are.
        const std::uint64_t word = load_le64(data + length);
        const std::uint64_t ahead = ~__builtin_bswap64(word);
        const std::uint32_t x = reg ^ static_cast<std::uint32_t>(word);
        const std::uint32_t b0 = x & 0xffu;
        const std::uint32_t b1 = (x >> 8) & 0xffu;
        const std::uint32_t b2 = (x >> 16) & 0xffu;
        const std::uint32_t b3 = x >> 24;
        const std::uint32_t reg1 = t[0][b0] ^ (reg >> 8);
        // The second and third step from the one before: fewer lookups, and off
        // the chain that carries the register from round to round.
        const std::uint32_t reg2 = t[0][(reg1 ^ (word >> 8)) & 0xffu] ^ (reg1 >> 8);
        const std::uint32_t reg3 = t[0][(reg2 ^ (word >> 16)) & 0xffu] ^ (reg2 >> 8);
        const std::uint32_t reg4 = t[3][b0] ^ t[2][b1] ^ t[1][b2] ^ t[0][b3];
        if (static_cast<std::uint32_t>(ahead >> 24) == reg1)
            return static_cast<std::uint32_t>(length + 1);
        if (static_cast<std::uint32_t>(ahead >> 16) == reg2)
            return static_cast<std::uint32_t>(length + 2);
        if (static_cast<std::uint32_t>(ahead >> 8) == reg3)
            return static_cast<std::uint32_t>(length + 3);
        if (static_cast<std::uint32_t>(ahead) == reg4)
            return static_cast<std::uint32_t>(length + 4);
        reg = reg4;
    }
    for (; length < last_length;) {
        reg = t[0][(reg ^ data[length]) & 0xffu] ^ (reg >> 8);
        ++length;
        if (load_be32(data + length) == ~reg)
            return static_cast<std::uint32_t>(length);
    }
    return 0;
}

// The keyword: the data up to its first NUL, of at most data_size bytes.
void take_keyword(itxt_fate &fate, const unsigned char *data, std::size_t data_size)
{
    const std::size_t size = std::min(data_size, max_keyword_size);
    const void *nul = std::memchr(data, 0, size);
    fate.keyword_size =
        nul ? static_cast<std::size_t>(static_cast<const unsigned char *>(nul) - data) : size;
    std::memcpy(fate.keyword, data, fate.keyword_size);
}

void tell(stream_state &s, const itxt_fate &fate)
{
    if (s.sink.take)
        s.sink.take(s.sink.context, fate);
}

// Whether the window of the chunk at s.pos runs past the bytes at hand, whose
// last candidate length is last_length: if so, reads the rest of it, with the
// chunk header that may follow its last candidate (moving the bytes at hand to
// the buffer's start, once), and returns true.
bool window_runs_on(stream_state &s, std::size_t last_length)
{
    if (last_length >= max_itxt_length)
        return false;
    ensure(s, search_window + chunk_header_size);
    return last_candidate_length(available(s)) > last_length;
}

bool is_ascii_letter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Whether the bytes at chunk_end (from s.pos) can start the chunk after a found
// one: a length that PNG allows and a type of four letters, or fewer than 8 bytes
// of input. A CRC matches by chance once in 2^32 candidates, and a search tries
// up to half a million; random bytes form such a header about once in a thousand.
bool next_chunk_can_follow(stream_state &s, std::size_t chunk_end)
{
    if (!ensure(s, chunk_end + chunk_header_size))
        return true;
    const unsigned char *next = buffer + s.pos + chunk_end;
    return load_be32(next) <= max_png_length && is_ascii_letter(next[4]) &&
           is_ascii_letter(next[5]) && is_ascii_letter(next[6]) && is_ascii_letter(next[7]);
}

// The length of the chunk at s.pos: the declared one when its CRC matches; else
// the first longer one whose CRC matches and that a chunk can follow; else
// no_match, with `searched` the longest length compared.
std::uint64_t find_length(stream_state &s, std::uint32_t declared, std::size_t &searched)
{
    const std::uint64_t type_at = s.origin + s.pos + 4;
    const std::uint64_t declared_crc_at = type_at + 4 + declared;
    if (crc_index_covers(type_at) || declared_crc_at <= s.searched_until) {
        // Windows overlap: the index steps each byte once, however many hold it.
        // It searches what is at hand first, and goes on once more is read.
        std::uint64_t match = no_match;
        std::uint64_t from = declared_crc_at;
        std::size_t last_length = 0;
        for (;;) {
            last_length = last_candidate_length(available(s));
            match = crc_index_search(buffer, s.origin, type_at, declared_crc_at, from,
                                     type_at + 4 + last_length);
            if (match != no_match) {
                if (match == declared_crc_at ||
                    next_chunk_can_follow(s, static_cast<std::size_t>(match + crc_size - s.origin) -
                                                 s.pos))
                    break;
                from = match + 1;
            } else if (!window_runs_on(s, last_length)) {
                break;
            }
        }
        const std::uint64_t last = type_at + 4 + last_length;
        s.searched_until = std::max(s.searched_until, match != no_match ? match : last);
        searched = last_length;
        return match == no_match ? no_match : match - type_at - 4;
    }
    const unsigned char *chunk = buffer + s.pos;
    const std::uint32_t crc = chunk_crc(chunk + 4, 4 + declared);
    if (load_be32(chunk + chunk_header_size + declared) == crc)
        return declared;
    // The search runs in the bytes at hand, and reads on only when it runs past them.
    std::size_t length = declared;
    std::uint32_t reg = ~crc;
    for (;;) {
        const std::size_t last_length = last_candidate_length(available(s));
        const std::uint32_t found =
            search_length(buffer + s.pos + chunk_header_size, length, reg, last_length);
        if (found != 0) {
            if (next_chunk_can_follow(s, chunk_header_size + found + crc_size)) {
                s.searched_until = type_at + 4 + found;
                return found;
            }
            // Passed over: the register goes on from the match, a few steps from
            // where the search left it.
            const unsigned char *data = buffer + s.pos + chunk_header_size;
            for (; length < found; ++length)
                reg = crc_rows[0][(reg ^ data[length]) & 0xffu] ^ (reg >> 8);
            continue;
        }
        if (!window_runs_on(s, last_length)) {
            s.searched_until = type_at + 4 + last_length;
            searched = last_length;
            return no_match;
        }
    }
}

// Decides the fate of an iTXt chunk of a declared length the search can extend,
// and applies it to the copy. False when the scan ends inside it (what was read is
// then passed through).
bool mend_itxt(stream_state &s, std::uint32_t declared)
{
    itxt_fate fate{s.origin + s.pos,        declared, declared, declared,
                   itxt_outcome::as_stored, 0,        {},       false};
    const std::size_t declared_bytes = chunk_header_size + declared + crc_size;
    if (!ensure(s, declared_bytes)) {
        fate.outcome = itxt_outcome::cut_off;
        const std::size_t data_at = s.pos + chunk_header_size;
        take_keyword(fate, buffer + data_at, std::min<std::size_t>(s.end - data_at, declared));
        s.pos = s.end;
        tell(s, fate);
        return false;
    }
    std::size_t searched = declared;
    const std::uint64_t found = find_length(s, declared, searched);
    if (found == no_match) {
        fate.outcome = itxt_outcome::unmatched;
        fate.searched = static_cast<std::uint32_t>(searched);
    } else if (found != declared) {
        fate.outcome = itxt_outcome::found;
        fate.length = static_cast<std::uint32_t>(found);
    }
    take_keyword(fate, buffer + s.pos + chunk_header_size, fate.length);
    tell(s, fate);
    if (fate.outcome == itxt_outcome::found) {
        if (s.out)
            store_be32(buffer + s.pos, fate.length);
        ++s.repaired;
    }
    // An unchanged chunk's bytes after it are processed as the rest of the stream.
    s.pos += chunk_header_size + fate.length + crc_size;
    return true;
}

std::size_t read_block_for(std::FILE *out)
{
    struct stat status {};
    if (out && fstat(fileno(out), &status) == 0 &&
        (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)))
        return pipe_read_block;
    return read_block;
}

// Writes what is left and tells how the run went; a write error outweighs a read error.
mend_result finish(stream_state &s)
{
    flush(s);
    if (s.out && s.write_errno == 0) {
        errno = 0;
        if (std::fflush(s.out) != 0 || std::ferror(s.out))
            s.write_errno = failure_errno();
    }
    if (s.write_errno != 0)
        return {mend_outcome::write_error, s.write_errno, s.repaired, s.reached_iend};
    if (s.read_errno != 0)
        return {mend_outcome::read_error, s.read_errno, s.repaired, s.reached_iend};
    return {mend_outcome::success, 0, s.repaired, s.reached_iend};
}

// An iTXt chunk declared longer than the search reaches is copied as it is, and
// its CRC checked on the way: a sound one is no damage. False when the input
// ends inside it, after everything that was read has been passed through.
bool pass_over_limit(stream_state &s, std::uint32_t declared)
{
    itxt_fate fate{s.origin + s.pos,         declared, declared, declared,
                   itxt_outcome::over_limit, 0,        {},       false};
    std::uint32_t crc = chunk_crc(buffer + s.pos + 4, 4);
    s.pos += chunk_header_size;
    for (std::uint64_t left = declared; left > 0;) {
        if (available(s) == 0 && !ensure(s, 1)) {
            tell(s, fate);
            return false;
        }
        const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(left, available(s)));
        crc = libdeflate_crc32(crc, buffer + s.pos, step);
        s.pos += step;
        left -= step;
    }
    if (!ensure(s, crc_size)) {
        s.pos = s.end;
        tell(s, fate);
        return false;
    }
    fate.crc_matches = load_be32(buffer + s.pos) == crc;
    s.pos += crc_size;
    tell(s, fate);
    return true;
}

} // namespace

mend_result mend_stream(std::FILE *in, const mend_settings &settings)
{
    crc_index_start(); // builds crc_rows too
    stream_state s{in,
                   settings.out,
                   settings.sink,
                   0,
                   0,
                   0,
                   0,
                   0,
                   false,
                   0,
                   0,
                   0,
                   false,
                   read_block_for(settings.out)};
    // The signature is copied, not checked.
    if (!ensure(s, signature_size)) {
        s.pos = s.end;
        return finish(s);
    }
    s.pos = signature_size;

    for (;;) {
        if (!ensure(s, chunk_header_size)) {
            s.pos = s.end;
            break;
        }
        const unsigned char *header = buffer + s.pos;
        const std::uint32_t length = load_be32(header);
        const bool is_itxt = std::memcmp(header + 4, itxt_type, 4) == 0;
        const bool is_iend = std::memcmp(header + 4, iend_type, 4) == 0;
        if (is_itxt && length <= max_itxt_length) {
            if (!mend_itxt(s, length))
                break;
            continue;
        }
        if (is_itxt) {
            if (!pass_over_limit(s, length))
                break;
            continue;
        }
        if (!pass_through(s, std::uint64_t{length} + chunk_header_size + crc_size))
            break;
        if (is_iend) {
            s.reached_iend = true;
            if (settings.keep_after_iend)
                pass_through(s, UINT64_MAX);
            break;
        }
    }
    // Whatever follows the IEND chunk is dropped, unless it is kept.
    return finish(s);
}

bool is_unmendable(const itxt_fate &fate)
{
    return fate.outcome == itxt_outcome::unmatched || fate.outcome == itxt_outcome::cut_off ||
           (fate.outcome == itxt_outcome::over_limit && !fate.crc_matches);
}

namespace {

// A line put together before it is written, so that it goes out in one write: a
// log that several writers share gets it whole.
struct line_buffer {
    char text[8192];
    std::size_t used;
};

void add(line_buffer &line, const char *piece)
{
    const std::size_t size = std::strlen(piece);
    const std::size_t room = sizeof line.text - line.used;
    std::memcpy(line.text + line.used, piece, size < room ? size : room);
    line.used += size < room ? size : room;
}

} // namespace

void print_fate(std::FILE *to, const char *name, const itxt_fate &fate, bool written)
{
    line_buffer line{{}, 0};
    // A name longer than any path goes out on its own; the rest of the line still whole.
    if (std::strlen(name) > 4096) {
        std::fputs(name, to);
    } else {
        add(line, name);
    }
    char piece[160]; // the longest piece, with 20-digit numbers, is 110 bytes
    const unsigned long long offset = fate.offset;
    const unsigned long declared = fate.declared;
    if (fate.outcome == itxt_outcome::over_limit) {
        std::snprintf(piece, sizeof piece,
                      ": iTXt at byte %llu: declared length %lu is over %zu; copied as it is\n",
                      offset, declared, max_itxt_length);
        add(line, piece);
        std::fwrite(line.text, 1, line.used, to);
        return;
    }
    std::snprintf(piece, sizeof piece, ": iTXt at byte %llu, keyword \"", offset);
    add(line, piece);
    for (std::size_t i = 0; i < fate.keyword_size; ++i) {
        const unsigned char c = fate.keyword[i];
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            const char one[2] = {static_cast<char>(c), '\0'};
            add(line, one);
        } else {
            std::snprintf(piece, sizeof piece, "\\x%02x", c);
            add(line, piece);
        }
    }
    std::snprintf(piece, sizeof piece, "\": length %lu", declared);
    add(line, piece);
    switch (fate.outcome) {
    case itxt_outcome::found:
        std::snprintf(piece, sizeof piece, " -> %lu%s\n", static_cast<unsigned long>(fate.length),
                      written ? "" : "; not written");
        add(line, piece);
        break;
    case itxt_outcome::as_stored:
        add(line, ", as stored\n");
        break;
    case itxt_outcome::unmatched:
        // A search that the input cut short names where it stopped.
        std::snprintf(piece, sizeof piece,
                      ", no length up to %lu%s matches its CRC; left as it is\n",
                      static_cast<unsigned long>(fate.searched),
                      fate.searched < max_itxt_length ? " (the end of the input)" : "");
        add(line, piece);
        break;
    case itxt_outcome::cut_off:
    case itxt_outcome::over_limit:
        add(line, ", cut off by the end of the input\n");
        break;
    }
    std::fwrite(line.text, 1, line.used, to);
}

// zlib's CRC-32. libdeflate's folds 16 bytes at a time with PCLMULQDQ where the
// processor has it (and falls back to tables where not): several times faster
// than zlib's on spans of a few hundred bytes and up.
std::uint32_t chunk_crc(const unsigned char *bytes, std::size_t size)
{
    return libdeflate_crc32(0, bytes, size);
}

#include "patch_check.h"

#include "block_decoding.h"
#include "patch_header.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The start of a file, read at once: any of our headers, what else the file may
// be, and the first bytes of the blocks of a small patch.
constexpr std::size_t head_size = 4096;
// How much of the start of a file that is no patch is shown.
constexpr std::size_t shown_size = 40;
// A block's first bytes: a compressed format's magic, or a zero count.
constexpr std::size_t probe_size = 8;

const char *const block_names[3] = {"control", "diff", "extra"};

struct compressed_format {
    const char *name;
    const char *article; // before the name: "an xz header"
    const char *magic;
    std::size_t magic_size;
    const char *undo; // the command that undoes a whole file of it
};

const compressed_format compressed_formats[] = {
    {"gzip", "a", "\x1f\x8b", 2, "gunzip"},
    {"bzip2", "a", "BZh", 3, "bunzip2"},
    {"xz", "an",
     "\xfd"
     "7zXZ\0",
     6, "unxz"},
    {"zstd", "a", "\x28\xb5\x2f\xfd", 4, "unzstd"},
};

// Archives that a patch may have been sent in.
struct archive_format {
    const char *name; // with its article
    const char *magic;
    std::size_t magic_size;
    std::size_t magic_at;
};

const archive_format archive_formats[] = {
    {"a zip archive", "PK\x03\x04", 4, 0},
    {"a zip archive", "PK\x05\x06", 4, 0}, // one with no files
    {"a 7z archive", "7z\xbc\xaf\x27\x1c", 6, 0},
    {"an ar archive (a deb package is one)", "!<arch>\n", 8, 0},
    {"an rpm package", "\xed\xab\xee\xdb", 4, 0},
    {"a tar archive", "ustar", 5, 257},
};

// Our magics, for a file cut short inside its first 8 bytes.
const char *const our_magics[] = {magic_v20, magic_v21, magic_dir, magic_full};

// The compressed format whose magic the bytes start with, or nullptr.
const compressed_format *compressed_format_of(const unsigned char *bytes, std::size_t size)
{
    for (const compressed_format &format : compressed_formats) {
        if (size >= format.magic_size && std::memcmp(bytes, format.magic, format.magic_size) == 0)
            return &format;
    }
    return nullptr;
}

// What an encoding name's format is, for the encodings that are compressed.
const compressed_format *compressed_format_named(const char *name)
{
    for (const compressed_format &format : compressed_formats) {
        if (std::strcmp(format.name, name) == 0)
            return &format;
    }
    return nullptr;
}

struct file_check {
    const char *path;
    const old_file *old;  // nullptr when none is named
    block_decoder decode; // nullptr when the blocks are not decoded
    std::FILE *out;
    int status;
};

// printf-style, so that the compiler checks every problem's format and values.
// NOLINTNEXTLINE(cert-dcl50-cpp)
__attribute__((format(printf, 2, 3))) void tell(file_check &check, const char *format, ...)
{
    std::fprintf(check.out, "%s: ", check.path);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(check.out, format, arguments);
    va_end(arguments);
    std::fputc('\n', check.out);
    check.status = std::max(check.status, check_problem);
}

// Bytes as text to stand between quotes: '"' as \" and '\' as \\, bytes outside
// printable ASCII (0x20 to 0x7e) as \xHH. text holds 4 bytes per byte and a NUL.
void escape(const unsigned char *bytes, std::size_t size, char *text)
{
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = bytes[i];
        if (c == '"' || c == '\\') {
            *text++ = '\\';
            *text++ = static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            *text++ = static_cast<char>(c);
        } else {
            text += std::snprintf(text, 5, "\\x%02x", c);
        }
    }
    *text = '\0';
}

bool starts_with(const unsigned char *bytes, std::size_t size, const char *prefix)
{
    const std::size_t length = std::strlen(prefix);
    return size >= length && std::memcmp(bytes, prefix, length) == 0;
}

bool starts_with_any_case(const unsigned char *bytes, std::size_t size, const char *prefix)
{
    const std::size_t length = std::strlen(prefix);
    if (size < length)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = bytes[i];
        const unsigned char lower = c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
        if (lower != static_cast<unsigned char>(prefix[i]))
            return false;
    }
    return true;
}

bool is_text(const unsigned char *bytes, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = bytes[i];
        if ((c < 0x20 || c >= 0x7f) && c != '\t' && c != '\n' && c != '\r')
            return false;
    }
    return true;
}

// Our magics that a file of fewer bytes than a magic is the start of, as
// "BSDIFF4U or BSDIFF4V"; empty when it is the start of none.
void magics_begun(const unsigned char *head, std::size_t size, char *names, std::size_t room)
{
    names[0] = '\0';
    for (const char *magic : our_magics) {
        if (std::memcmp(head, magic, size) != 0)
            continue;
        const std::size_t used = std::strlen(names);
        std::snprintf(names + used, room - used, "%s%s", used > 0 ? " or " : "", magic);
    }
}

// The archive whose magic the bytes hold, or nullptr.
const archive_format *archive_format_of(const unsigned char *bytes, std::size_t size)
{
    for (const archive_format &format : archive_formats) {
        if (size >= format.magic_at + format.magic_size &&
            std::memcmp(bytes + format.magic_at, format.magic, format.magic_size) == 0)
            return &format;
    }
    return nullptr;
}

// Tells what a file that starts with none of our magics looks like.
void tell_not_a_patch(file_check &check, const unsigned char *head, std::size_t size)
{
    if (size == 0) {
        tell(check, "empty file, not a patch");
        return;
    }
    if (size < magic_size) {
        char names[64];
        magics_begun(head, size, names, sizeof names);
        if (names[0] != '\0') {
            tell(check, "cut short: %zu %s, inside the 8-byte magic %s", size,
                 size == 1 ? "byte" : "bytes", names);
            return;
        }
    }
    if (starts_with(head, size, "BSDIFF40")) {
        tell(check, "a patch of bsdiff 4 (magic BSDIFF40), another program's format: not read");
        return;
    }
    if (starts_with(head, size, "ENDSLEY/BSDIFF43")) {
        tell(check, "a patch of the endsley bsdiff library (magic ENDSLEY/BSDIFF43), another "
                    "program's format: not read");
        return;
    }
    if (const compressed_format *format = compressed_format_of(head, size)) {
        tell(check, "a whole file compressed with %s, not a patch: undo that first (%s)",
             format->name, format->undo);
        return;
    }
    if (const archive_format *format = archive_format_of(head, size)) {
        tell(check, "%s, not a patch: unpack it first", format->name);
        return;
    }
    // A web page may start with a UTF-8 byte-order mark, and white space.
    std::size_t start = starts_with(head, size, "\xef\xbb\xbf") ? 3 : 0;
    while (start < size && (head[start] == ' ' || head[start] == '\t' || head[start] == '\r' ||
                            head[start] == '\n'))
        ++start;
    if (starts_with_any_case(head + start, size - start, "<!doctype") ||
        starts_with_any_case(head + start, size - start, "<html")) {
        tell(check, "a web page (HTML), not a patch");
        return;
    }
    char shown[shown_size * 4 + 1];
    if (is_text(head, size)) {
        const std::size_t line = std::min(size, shown_size);
        escape(head, line, shown);
        tell(check, "text, not a patch: \"%s%s\"", shown, size > line ? "..." : "");
        return;
    }
    if (size < magic_size) {
        escape(head, size, shown);
        tell(check, "%zu bytes (\"%s\"), too short for the 8-byte magic of a patch", size, shown);
        return;
    }
    escape(head, magic_size, shown);
    tell(check, "unknown magic \"%s\", not a patch", shown);
}

// The layout of a record with blocks, as both headers give it.
struct block_layout {
    std::size_t header_size;
    std::uint64_t first_block_offset;
    std::uint64_t length[3];
    std::uint16_t encoding;
    std::uint64_t new_size;
};

// Either header's blocks.
template <typename header> block_layout layout_of(const header &record, std::size_t header_size)
{
    return {header_size,
            record.first_block_offset,
            {record.cblock_len, record.dblock_len, record.eblock_len},
            record.encoding,
            record.new_size};
}

// Where the bytes come from: a regular file is read where it is needed; input
// that cannot seek (a pipe, a FIFO) is read forward, through once.
struct check_source {
    int fd;
    bool regular;
    std::uint64_t size; // a regular file's length
    patch_input stream; // the rest
    bool failed;        // a read error, with its errno
    int error;
};

// Up to size bytes from position at on; fewer at the end of the input.
std::size_t read_span(check_source &source, std::uint64_t at, unsigned char *bytes,
                      std::size_t size)
{
    std::size_t got = 0;
    if (source.regular) {
        while (got < size && at + got < source.size) {
            const ssize_t n =
                pread(source.fd, bytes + got, size - got, static_cast<off_t>(at + got));
            if (n <= 0) {
                source.failed = n < 0;
                source.error = errno;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        return got;
    }
    errno = 0;
    if (reach(source.stream, at))
        got = read_bytes(source.stream, bytes, size);
    if (std::ferror(source.stream.file)) {
        source.failed = true;
        source.error = errno;
    }
    return got;
}

// The first bytes of each block, and the file's length: read in ascending
// order, so that input that cannot seek is read through once.
struct file_bytes {
    std::uint64_t block_at[3];
    bool block_in_range[3]; // its position did not overflow
    unsigned char probe[3][probe_size];
    std::size_t probed[3];
    std::uint64_t size;
    bool decoded[3]; // with the decoders: verdict tells what decoding the block told
    decode_verdict verdict[3];
};

// A block's bytes for its decoder: those read already (in the head, in its probe),
// then the rest from the source, in order.
struct block_bytes {
    check_source &source;
    const unsigned char *head;
    std::size_t head_count;
    const unsigned char *probe;
    std::size_t probed;
    std::uint64_t at;
    std::uint64_t length;
    std::uint64_t position; // from the block's start
};

std::size_t read_block_bytes(void *context, unsigned char *bytes, std::size_t size)
{
    block_bytes &block = *static_cast<block_bytes *>(context);
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, block.length - block.position));
    const std::uint64_t at = block.at + block.position;
    std::size_t got = 0;
    if (want == 0 || block.source.failed) {
        got = 0;
    } else if (at < block.head_count) {
        got = static_cast<std::size_t>(std::min<std::uint64_t>(want, block.head_count - at));
        std::memcpy(bytes, block.head + at, got);
    } else if (block.position < block.probed) {
        got = std::min(want, block.probed - static_cast<std::size_t>(block.position));
        std::memcpy(bytes, block.probe + block.position, got);
    } else {
        got = read_span(block.source, at, bytes, want);
    }
    block.position += got;
    return got;
}

// A control entry is three 8-byte numbers.
constexpr std::uint64_t control_entry_size = 24;

// The most that a block can decode to and still be of use in making the new file:
// each of its bytes comes from the diff or the extra block, and each control entry
// makes at least one of them (one entry more allowed for an encoder's last).
std::uint64_t decoded_bound(int block, std::uint64_t new_size)
{
    if (block != 0)
        return new_size;
    std::uint64_t bound = 0;
    if (__builtin_mul_overflow(new_size, control_entry_size, &bound) ||
        __builtin_add_overflow(bound, control_entry_size, &bound))
        return UINT64_MAX;
    return bound;
}

// The decoder's format for a block declared bzip2, gzip or xz whose first bytes
// are that format's magic; false for any other block, which has nothing to decode
// or has been told already.
bool decodable(const block_layout &layout, int block, const file_bytes &bytes,
               stream_format &format)
{
    const int encoding = decode_encoding(layout.encoding, static_cast<block_kind>(block));
    const compressed_format *declared = compressed_format_named(encoding_names[encoding]);
    if (!declared || compressed_format_of(bytes.probe[block], bytes.probed[block]) != declared)
        return false;
    format = encoding == encoding_bzip2  ? stream_format::bzip2
             : encoding == encoding_gzip ? stream_format::gzip
                                         : stream_format::xz;
    return true;
}

void decode_block(block_decoder decode, check_source &source, const unsigned char *head,
                  std::size_t head_count, const block_layout &layout, int block, file_bytes &bytes)
{
    stream_format format{};
    if (!decode || !bytes.block_in_range[block] || !decodable(layout, block, bytes, format))
        return;
    block_bytes reading{source,
                        head,
                        head_count,
                        bytes.probe[block],
                        bytes.probed[block],
                        bytes.block_at[block],
                        layout.length[block],
                        0};
    const decode_request request{
        format, decoded_bound(block, layout.new_size), {read_block_bytes, &reading}};
    decode(&request, &bytes.verdict[block]);
    bytes.decoded[block] = true;
}

bool read_blocks(check_source &source, const unsigned char *head, std::size_t head_count,
                 const block_layout &layout, block_decoder decode, file_bytes &bytes)
{
    std::uint64_t at = layout.first_block_offset;
    bool in_range = true;
    for (int b = 0; b < 3; ++b) {
        bytes.block_at[b] = at;
        bytes.block_in_range[b] = in_range;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(probe_size, layout.length[b]));
        // What the head holds already, then what follows it.
        std::size_t got = 0;
        while (in_range && got < want && at + got < head_count) {
            bytes.probe[b][got] = head[at + got];
            ++got;
        }
        if (in_range && got < want && head_count == head_size)
            got += read_span(source, at + got, bytes.probe[b] + got, want - got);
        if (source.failed)
            return false;
        bytes.probed[b] = got;
        decode_block(decode, source, head, head_count, layout, b, bytes);
        if (source.failed)
            return false;
        in_range = in_range && !__builtin_add_overflow(at, layout.length[b], &at);
    }
    if (source.regular) {
        bytes.size = source.size;
        return true;
    }
    // A stream tells its length only at its end.
    unsigned char rest[4096];
    while (read_bytes(source.stream, rest, sizeof rest) == sizeof rest) {}
    bytes.size = source.stream.consumed;
    source.failed = std::ferror(source.stream.file) != 0;
    source.error = errno;
    return !source.failed;
}

void check_blocks(file_check &check, const block_layout &layout, const file_bytes &bytes)
{
    if (layout.first_block_offset < layout.header_size) {
        tell(check, "the control block starts at byte %llu, inside the %zu-byte header",
             static_cast<unsigned long long>(layout.first_block_offset), layout.header_size);
    }
    std::uint64_t end = 0;
    const bool overflows = !bytes.block_in_range[2] ||
                           __builtin_add_overflow(bytes.block_at[2], layout.length[2], &end);
    if (overflows) {
        tell(check,
             "the blocks end past byte 2^64: %llu + %llu + %llu bytes from byte %llu overflow",
             static_cast<unsigned long long>(layout.length[0]),
             static_cast<unsigned long long>(layout.length[1]),
             static_cast<unsigned long long>(layout.length[2]),
             static_cast<unsigned long long>(layout.first_block_offset));
    } else if (end > bytes.size) {
        tell(check, "cut short: the blocks end at byte %llu, the file ends at byte %llu",
             static_cast<unsigned long long>(end), static_cast<unsigned long long>(bytes.size));
    } else if (end < bytes.size) {
        tell(check, "%llu %s after the last block, which ends at byte %llu",
             static_cast<unsigned long long>(bytes.size - end),
             bytes.size - end == 1 ? "byte" : "bytes", static_cast<unsigned long long>(end));
    }
    for (int b = 0; b < 3; ++b) {
        const auto kind = static_cast<block_kind>(b);
        const int encoding = decode_encoding(layout.encoding, kind);
        const char *name = encoding_names[encoding];
        const std::uint64_t length = layout.length[b];
        if (encoding == encoding_invalid) {
            tell(check, "the %s block's encoding is invalid (encoding word 0x%04x)", block_names[b],
                 layout.encoding);
        } else if (length == 0 && std::strcmp(name, "none") != 0) {
            tell(check, "the %s block is empty but declared %s", block_names[b], name);
        } else if (encoding == encoding_zeros && length < probe_size) {
            tell(check,
                 "the %s block is declared zeros but holds %llu bytes, short of its 8-byte "
                 "zero count",
                 block_names[b], static_cast<unsigned long long>(length));
        } else if (const compressed_format *declared = compressed_format_named(name)) {
            // Where the file ends first, the cut is what is wrong.
            const std::size_t needed =
                static_cast<std::size_t>(std::min<std::uint64_t>(declared->magic_size, length));
            if (bytes.probed[b] < needed && bytes.probed[b] < length)
                continue;
            const compressed_format *held = compressed_format_of(bytes.probe[b], bytes.probed[b]);
            if (held == declared)
                continue;
            if (held) {
                tell(check, "the %s block is declared %s but holds %s data", block_names[b], name,
                     held->name);
            } else {
                tell(check, "the %s block is declared %s but does not start with %s %s header",
                     block_names[b], name, declared->article, name);
            }
        }
    }
}

// The byte at which a decoder stopped: the last it had read.
std::uint64_t last_read(std::uint64_t at, const decode_verdict &verdict)
{
    return at + std::max<std::uint64_t>(verdict.stream_bytes, 1) - 1;
}

// What decoding block b told, but a stream cut short where the file is: the
// file's own cut has been told.
void tell_decoded_block(file_check &check, const block_layout &layout, const file_bytes &bytes,
                        int b)
{
    const decode_verdict &verdict = bytes.verdict[b];
    const char *name = encoding_names[decode_encoding(layout.encoding, static_cast<block_kind>(b))];
    const std::uint64_t at = bytes.block_at[b];
    std::uint64_t end = 0;
    if (__builtin_add_overflow(at, layout.length[b], &end))
        end = UINT64_MAX;
    const auto byte = [](std::uint64_t n) { return static_cast<unsigned long long>(n); };
    switch (verdict.outcome) {
    case decode_outcome::sound:
        break;
    case decode_outcome::damaged:
        tell(check, "the %s block's %s stream is damaged at byte %llu: %s", block_names[b], name,
             byte(last_read(at, verdict)), verdict.reason);
        break;
    case decode_outcome::cut_short:
        if (end <= bytes.size) {
            tell(check,
                 "the %s block's %s stream is cut short: the block ends at byte %llu, "
                 "before the stream does",
                 block_names[b], name, byte(end));
        }
        break;
    case decode_outcome::followed: {
        const std::uint64_t stream_end = at + verdict.stream_bytes;
        const std::uint64_t following = std::min(end, bytes.size) - stream_end;
        char shown[following_shown * 4 + 1];
        escape(verdict.following, verdict.following_size, shown);
        tell(check,
             "the %s block's %s stream ends at byte %llu, and %llu %s inside the block: "
             "\"%s%s\"",
             block_names[b], name, byte(stream_end), byte(following),
             following == 1 ? "byte follows it" : "bytes follow it", shown,
             following > verdict.following_size ? "..." : "");
        break;
    }
    case decode_outcome::over_bound:
        tell(check,
             "the %s block's %s stream decodes to more than the %llu bytes that the patch "
             "can use (%s): decoding stopped at byte %llu",
             block_names[b], name, byte(decoded_bound(b, layout.new_size)),
             b == 0 ? "24 for each byte of the new file, and 24 more" : "the new file's length",
             byte(last_read(at, verdict)));
        break;
    case decode_outcome::refused:
        tell(check,
             "the %s block's %s stream asks for more memory than a check allows, at byte "
             "%llu: %s",
             block_names[b], name, byte(last_read(at, verdict)), verdict.reason);
        break;
    case decode_outcome::no_memory:
        // The check could not be done: trouble, as a read error is.
        std::fprintf(check.out, "%s: cannot decode the %s block's %s stream: %s\n", check.path,
                     block_names[b], name, verdict.reason);
        check.status = check_trouble;
        break;
    }
}

// What decoding each block told.
void tell_decoded(file_check &check, const block_layout &layout, const file_bytes &bytes)
{
    for (int b = 0; b < 3; ++b) {
        if (bytes.decoded[b])
            tell_decoded_block(check, layout, bytes, b);
    }
}

int tell_read_error(file_check &check, const check_source &source)
{
    std::fprintf(check.out, "%s: read error: %s\n", check.path,
                 std::strerror(source.error != 0 ? source.error : EIO));
    return check_trouble;
}

// A full-file record's header size, from its layout byte after the magic; false
// (told) where the byte is missing or names no header.
bool full_file_header_size(file_check &check, const unsigned char *head, std::size_t head_count,
                           std::size_t &header_size)
{
    if (head_count == magic_size) {
        tell(check, "header cut short: the file ends at byte 8, before the layout byte of the "
                    "full-file header");
        return false;
    }
    if (head[magic_size] != v20_header_size && head[magic_size] != v21_header_size) {
        tell(check,
             "the full-file header's layout byte 8 holds %u, neither 67 nor 32: its "
             "header cannot be read",
             head[magic_size]);
        return false;
    }
    header_size = head[magic_size];
    return true;
}

// The blocks that the whole header at hand lays out, and the old file's length
// that it was made for. The readers neither read nor print here.
block_layout header_layout(const file_check &check, const unsigned char *head,
                           std::size_t head_count, std::size_t header_size, std::uint64_t &made_for)
{
    header_bytes raw{};
    raw.count = std::min(head_count, sizeof raw.bytes);
    std::memcpy(raw.bytes, head, raw.count);
    if (header_size == v20_header_size) {
        v20_header record{};
        read_v20_header(record, raw, nullptr, check.path, check.out);
        made_for = record.old_size;
        return layout_of(record, header_size);
    }
    v21_header record{};
    read_v21_header(record, raw, nullptr, check.path, check.out);
    made_for = record.old_size;
    return layout_of(record, header_size);
}

int check_source_bytes(file_check &check, check_source &source)
{
    unsigned char head[head_size];
    const std::size_t head_count = read_span(source, 0, head, sizeof head);
    if (source.failed)
        return tell_read_error(check, source);

    const bool v20 = starts_with(head, head_count, magic_v20);
    const bool v21 = starts_with(head, head_count, magic_v21);
    const bool dir = starts_with(head, head_count, magic_dir);
    const bool full = starts_with(head, head_count, magic_full);
    if (!v20 && !v21 && !dir && !full) {
        tell_not_a_patch(check, head, head_count);
        return check.status;
    }
    std::size_t header_size = v21 ? v21_header_size : v20_header_size;
    if (full && !full_file_header_size(check, head, head_count, header_size))
        return check.status;
    if (head_count < header_size) {
        tell(check, "header cut short: the file ends at byte %zu, inside the %zu-byte header",
             head_count, header_size);
        return check.status;
    }
    // Directory records have no blocks.
    if (dir)
        return check.status;
    // The whole header is at hand.
    std::uint64_t made_for = 0; // the old file's length, in a patch
    const block_layout layout = header_layout(check, head, head_count, header_size, made_for);
    file_bytes bytes{};
    if (!read_blocks(source, head, head_count, layout, check.decode, bytes))
        return tell_read_error(check, source);
    check_blocks(check, layout, bytes);
    tell_decoded(check, layout, bytes);
    // A full-file record needs no old file.
    if (check.old && !full && made_for != check.old->size) {
        tell(check, "made for an old file of %llu bytes; %s holds %llu bytes",
             static_cast<unsigned long long>(made_for), check.old->path,
             static_cast<unsigned long long>(check.old->size));
    }
    return check.status;
}

// Opens path ("-": standard input, taken as it is, a file or a pipe) and tells
// what it is; -1 after "PATH: cannot be opened: ..." on out. A FIFO waits for its
// writer here, as with any reader.
int open_checked(const char *path, struct stat &status, std::FILE *out)
{
    const bool standard_input = std::strcmp(path, "-") == 0;
    const int fd = standard_input ? dup(STDIN_FILENO) : open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && fstat(fd, &status) == 0)
        return fd;
    std::fprintf(out, "%s: cannot be opened: %s\n", path, std::strerror(errno));
    if (fd >= 0)
        close(fd);
    return -1;
}

} // namespace

int check_patch_file(const char *path, const old_file *old, block_decoder decode, std::FILE *out)
{
    file_check check{path, old, decode, out, check_sound};
    struct stat status {};
    const int fd = open_checked(path, status, out);
    if (fd < 0)
        return check_trouble;
    check_source source{fd,
                        S_ISREG(status.st_mode),
                        static_cast<std::uint64_t>(status.st_size),
                        {nullptr, false, 0},
                        false,
                        0};
    int result = check_trouble;
    if (source.regular) {
        result = check_source_bytes(check, source);
        close(fd);
    } else if ((source.stream.file = fdopen(fd, "r")) != nullptr) {
        result = check_source_bytes(check, source);
        std::fclose(source.stream.file);
    } else {
        std::fprintf(out, "%s: cannot be opened: %s\n", path, std::strerror(errno));
        close(fd);
    }
    return result;
}

bool measure_old_file(const char *path, std::uint64_t &size, std::FILE *out)
{
    struct stat status {};
    const int fd = open_checked(path, status, out);
    if (fd < 0)
        return false;
    size = static_cast<std::uint64_t>(status.st_size);
    bool whole = true;
    if (!S_ISREG(status.st_mode)) {
        // A pipe tells its length only at its end.
        size = 0;
        unsigned char block[65536];
        ssize_t got = 0;
        while ((got = ::read(fd, block, sizeof block)) > 0 || (got < 0 && errno == EINTR))
            size += got > 0 ? static_cast<std::uint64_t>(got) : 0;
        if (got < 0) {
            std::fprintf(out, "%s: read error: %s\n", path, std::strerror(errno));
            whole = false;
        }
    }
    close(fd);
    return whole;
}

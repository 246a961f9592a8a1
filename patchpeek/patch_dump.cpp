/*
 * Lists the header of an open patch file as text. dump_patch_file reads the 8-byte magic, picks a
 * record layout by it or by the byte after it, has the record completed from the same buffer, and
 * hands record and input to the printer for that layout. Reads follow the order of the file:
 * magic, rest of the record, then the zero counts of the diff and extra blocks. That order lets a
 * pipe be dumped like a regular file, so a new read has to fit into it.
 */
#include "patch_dump.h"

#include <climits>
#include <cstring>
#include <ctime>
#include <sys/types.h>

namespace {

// Block positions are formed in 64 bits and saturate instead of wrapping: a
// saturated position is past any seekable offset, so its probe fails to seek.
std::uint64_t add_position(std::uint64_t base, std::uint64_t length)
{
    // A saturated base stays saturated, since UINT64_MAX plus any length gives UINT64_MAX again;
    // print_v20_header can therefore chain two calls without a check between them.
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(base, length, &sum))
        return UINT64_MAX;
    return sum;
}

bool is_zeros(std::uint16_t encoding, block_kind block)
{
    return decode_encoding(encoding, block) == encoding_zeros;
}

const char *encoding_name(std::uint16_t encoding, block_kind block)
{
    // decode_encoding returns 0 to 5, exactly the range of the six-entry table, so no bounds check
    // is needed.
    return encoding_names[decode_encoding(encoding, block)];
}

void print_mtime(std::int64_t mtime, std::FILE *out)
{
    if (mtime == 0) {
        std::fputs("Mtime:\t(not set, as expected)\n", out);
        return;
    }
    const std::time_t seconds = mtime;
    // ctime's text carries its own newline, so the remark starts the next line.
    const char *date = std::ctime(&seconds);
    if (date) {
        std::fprintf(out, "Mtime:\t%s (probably means there is a bug)\n", date);
    } else {
        std::fprintf(out, "Mtime:\t%lld (seconds since the epoch; not a valid date)\n",
                     static_cast<long long>(mtime));
    }
}

void print_owner(std::uint32_t mode, std::int32_t uid, std::int32_t gid, std::FILE *out)
{
    // The width of 4 is a minimum: 0100644 still prints whole, as 100644.
    std::fprintf(out, "Mode:\t%4o\n", mode);
    std::fprintf(out, "Uid:\t%d\n", uid);
    std::fprintf(out, "Gid:\t%d\n", gid);
}

bool has_magic(const header_bytes &raw, const char *magic)
{
    // Compares exactly 8 bytes: the magic in the file has no terminating null, so a string
    // comparison would run on into the header fields.
    return std::memcmp(raw.bytes, magic, magic_size) == 0;
}

} // namespace

// Prints the 8-byte little-endian count stored at position. Only a failed move returns -1 and
// stops the calling printer; a count cut short is noted in the listing and returns 0, so the
// remaining fields still follow.
int print_numzeros(patch_input &file, std::uint64_t position, std::FILE *out)
{
    if (!reach(file, position)) {
        std::fputs("     numzeros:   error seeking\n", out);
        return -1;
    }
    unsigned char zeros[8];
    if (read_bytes(file, zeros, sizeof zeros) == sizeof zeros) {
        std::fprintf(out, "     numzeros:   %10llu\n",
                     static_cast<unsigned long long>(load_le64(zeros)));
    } else {
        std::fputs("     numzeros:   error reading\n", out);
    }
    return 0;
}

int print_v20_header(const v20_header &record, patch_input &file, std::FILE *out)
{
    // The blocks lie one after another: control, diff, extra. A first block offset of 67,
    // cblock_len 24 and dblock_len 8 put the diff block at 91 and the extra block at 99. The
    // 64-bit lengths come straight from the file, so their sum can overflow.
    const std::uint64_t diff_position = add_position(record.first_block_offset, record.cblock_len);
    const std::uint64_t extra_position = add_position(diff_position, record.dblock_len);

    std::fprintf(out, "First block offset:\t%3u\n", record.first_block_offset);
    std::fprintf(out, "Cblock length:   %10u\n", record.cblock_len);
    std::fprintf(out, "     encoding:   %10s\n",
                 encoding_name(record.encoding, block_kind::control));
    std::fprintf(out, "Dblock length:   %10llu\n",
                 static_cast<unsigned long long>(record.dblock_len));
    std::fprintf(out, "     encoding:   %10s\n", encoding_name(record.encoding, block_kind::diff));
    if (is_zeros(record.encoding, block_kind::diff) &&
        print_numzeros(file, diff_position, out) != 0)
        return -1;
    std::fprintf(out, "Eblock length:   %10llu\n",
                 static_cast<unsigned long long>(record.eblock_len));
    std::fprintf(out, "     encoding:   %10s\n", encoding_name(record.encoding, block_kind::extra));
    // On a pipe this works only if the diff probe has not read beyond extra_position: in the
    // example above that count fills bytes 91 to 98, which leaves the input exactly at 99.
    if (is_zeros(record.encoding, block_kind::extra) &&
        print_numzeros(file, extra_position, out) != 0)
        return -1;
    std::fprintf(out, "Old file length: %10llu\n",
                 static_cast<unsigned long long>(record.old_size));
    std::fprintf(out, "New file length: %10llu\n",
                 static_cast<unsigned long long>(record.new_size));
    print_mtime(record.mtime, out);
    print_owner(record.mode, record.uid, record.gid, out);
    return 0;
}

int print_v21_header(const v21_header &record, patch_input &file, std::FILE *out)
{
    // Plain sums suffice here: the narrow fields give at most 255 + 255 + 65535 = 66045.
    const std::uint64_t diff_position = record.first_block_offset + record.cblock_len;
    const std::uint64_t extra_position = diff_position + record.dblock_len;

    std::fprintf(out, "First block offset:\t%3u\n", record.first_block_offset);
    std::fprintf(out, "Cblock length:   %10u\n", record.cblock_len);
    std::fprintf(out, "     encoding:   %10s\n",
                 encoding_name(record.encoding, block_kind::control));
    std::fprintf(out, "Dblock length:   %10u\n", record.dblock_len);
    std::fprintf(out, "     encoding:   %10s\n", encoding_name(record.encoding, block_kind::diff));
    if (is_zeros(record.encoding, block_kind::diff) &&
        print_numzeros(file, diff_position, out) != 0)
        return -1;
    std::fprintf(out, "Eblock length:   %10u\n", record.eblock_len);
    std::fprintf(out, "     encoding:   %10s\n", encoding_name(record.encoding, block_kind::extra));
    if (is_zeros(record.encoding, block_kind::extra) &&
        print_numzeros(file, extra_position, out) != 0)
        return -1;
    std::fprintf(out, "Old file length: %10u\n", record.old_size);
    std::fprintf(out, "New file length: %10u\n", record.new_size);
    print_owner(record.mode, record.uid, record.gid, out);
    return 0;
}

int dump_patch_file(std::FILE *file, const char *path, std::FILE *out)
{
    header_bytes raw{};
    if (std::fread(raw.bytes, magic_size, 1, file) != 1) {
        std::fputs("Magic: unknown (short)\n", out);
        return -1;
    }
    // The record readers append after these bytes, so count must match what was read.
    raw.count = magic_size;

    if (has_magic(raw, magic_v20)) {
        v20_header record{};
        if (read_v20_header(record, raw, file, path, out) != 0)
            return -1;
        std::fprintf(out, "Magic: %s (v2.0)\n", magic_v20);
        // The reader has raised raw.count to 67, where a pipe now stands; a stale 8 would make
        // every forward skip land 59 bytes too far.
        patch_input input = open_input(file, raw.count);
        return print_v20_header(record, input, out);
    }
    if (has_magic(raw, magic_v21)) {
        v21_header record{};
        if (read_v21_header(record, raw, file, path, out) != 0)
            return -1;
        std::fprintf(out, "Magic: %s (v2.1)\n", magic_v21);
        patch_input input = open_input(file, raw.count);
        return print_v21_header(record, input, out);
    }
    if (has_magic(raw, magic_dir)) {
        v20_header record{};
        if (read_v20_header(record, raw, file, path, out) != 0)
            return -1;
        std::fprintf(out, "Magic:\t%s\n", magic_dir);
        print_owner(record.mode, record.uid, record.gid, out);
        return 0;
    }
    if (has_magic(raw, magic_full)) {
        std::fprintf(out, "Magic: %s\n", magic_full);
        // Byte 8 selects the layout: the size of the header that follows.
        if (std::fread(raw.bytes + magic_size, 1, 1, file) != 1)
            return 0;
        // The layout byte belongs to the record too: the readers take it from bytes[8] as
        // first_block_offset. Counting it makes them fetch 58 more bytes for the 67-byte layout,
        // or 23 for the 32-byte one.
        raw.count = magic_size + 1;
        const unsigned char layout = raw.bytes[magic_size];
        if (layout == v20_header_size) {
            v20_header record{};
            if (read_v20_header(record, raw, file, path, out) != 0)
                return -1;
            patch_input input = open_input(file, raw.count);
            return print_v20_header(record, input, out);
        }
        if (layout == v21_header_size) {
            v21_header record{};
            if (read_v21_header(record, raw, file, path, out) != 0)
                return -1;
            patch_input input = open_input(file, raw.count);
            return print_v21_header(record, input, out);
        }
        return 0;
    }
    std::fputs("Magic: unknown\n", out);
    return -1;
}

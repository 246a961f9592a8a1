/*
 * Decodes the fixed-size header records and moves through the open patch file. The record readers
 * share one buffer: what was already read stays at its front and only the missing tail is fetched.
 * From then on a patch_input tracks the position, and read_bytes keeps its consumed count in step
 * with the stream, which lets reach skip forward where seeking is impossible.
 */
#include "patch_header.h"

#include <cstdint>
#include <cstring>
#include <sys/types.h>

// Indexed by decode_encoding's result: 0 is encoding_invalid, and 1 to 5 follow a group's bits
// from the lowest up, so the order is fixed.
const char *const encoding_names[6] = {"invalid", "none", "bzip2", "gzip", "xz", "zeros"};

namespace {

// Reads the rest of a record of `size` bytes; a short read is a failure and
// none of its bytes are used.
bool complete_record(header_bytes &raw, std::size_t size, std::FILE *file)
{
    // Without this, a record already held would ask fread for 0 bytes, get 0 items back and pass
    // for a short one.
    if (raw.count >= size)
        return true;
    const std::size_t missing = size - raw.count;
    if (std::fread(raw.bytes + raw.count, missing, 1, file) != 1)
        return false;
    raw.count = size;
    return true;
}

} // namespace

int decode_encoding(std::uint16_t word, block_kind block)
{
    // The control group's zeros bit is never consulted: a control block
    // cannot be encoded as zeros.
    int first_bit = 0;
    int names = 4;
    switch (block) {
    case block_kind::control:
        first_bit = 0;
        names = 4;
        break;
    case block_kind::diff:
        first_bit = 5;
        names = 5;
        break;
    case block_kind::extra:
        first_bit = 10;
        names = 5;
        break;
    }
    // For 0x0602, control finds bit 1 (bzip2), diff finds bit 9, the fifth of its group (zeros),
    // and extra finds bit 10 (none).
    for (int i = 0; i < names; ++i) {
        if (word & (1u << (first_bit + i)))
            return i + 1;
    }
    return encoding_invalid;
}

int read_v20_header(v20_header &record, header_bytes &raw, std::FILE *file, const char *path,
                    std::FILE *out)
{
    if (!complete_record(raw, v20_header_size, file)) {
        std::fprintf(out, "v2 magic, but short header (%s)\n", path);
        return -1;
    }
    const unsigned char *b = raw.bytes;
    std::memcpy(record.magic, b, magic_size);
    record.first_block_offset = b[8];
    // The fields are packed, so this 4-byte length starts at offset 9; loading byte by byte
    // depends on neither alignment nor host byte order.
    record.cblock_len = load_le32(b + 9);
    record.dblock_len = load_le64(b + 13);
    record.eblock_len = load_le64(b + 21);
    record.old_size = load_le64(b + 29);
    record.new_size = load_le64(b + 37);
    record.mtime = static_cast<std::int64_t>(load_le64(b + 45));
    record.mode = load_le32(b + 53);
    record.uid = static_cast<std::int32_t>(load_le32(b + 57));
    record.gid = static_cast<std::int32_t>(load_le32(b + 61));
    record.encoding = load_le16(b + 65);
    return 0;
}

int read_v21_header(v21_header &record, header_bytes &raw, std::FILE *file, const char *path,
                    std::FILE *out)
{
    if (!complete_record(raw, v21_header_size, file)) {
        std::fprintf(out, "v3 magic, but short header (%s)\n", path);
        return -1;
    }
    const unsigned char *b = raw.bytes;
    std::memcpy(record.magic, b, magic_size);
    record.first_block_offset = b[8];
    record.cblock_len = b[9];
    record.dblock_len = load_le16(b + 10);
    record.eblock_len = load_le16(b + 12);
    record.old_size = load_le16(b + 14);
    record.new_size = load_le16(b + 16);
    record.mode = load_le32(b + 18);
    record.uid = static_cast<std::int32_t>(load_le32(b + 22));
    record.gid = static_cast<std::int32_t>(load_le32(b + 26));
    record.encoding = load_le16(b + 30);
    return 0;
}

patch_input open_input(std::FILE *file, std::uint64_t consumed)
{
    // Asking for the position moves nothing, and fails where the input cannot seek.
    return {file, ftello(file) >= 0, consumed};
}

bool reach(patch_input &input, std::uint64_t position)
{
    if (input.seekable) {
        // The bound comes before the cast, which could otherwise yield a negative offset; a
        // saturated position ends here.
        return position <= static_cast<std::uint64_t>(INT64_MAX) &&
               fseeko(input.file, static_cast<off_t>(position), SEEK_SET) == 0;
    }
    if (position < input.consumed)
        return false;
    unsigned char skipped[4096];
    // read_bytes advances consumed, which ends the loop: from 67 to 10000 it takes 4096, 4096 and
    // 1741 bytes. A position equal to consumed reads nothing and succeeds.
    while (input.consumed < position) {
        const std::uint64_t left = position - input.consumed;
        const std::size_t want =
            left < sizeof skipped ? static_cast<std::size_t>(left) : sizeof skipped;
        if (read_bytes(input, skipped, want) != want)
            return false;
    }
    return true;
}

std::size_t read_bytes(patch_input &input, unsigned char *bytes, std::size_t size)
{
    const std::size_t got = std::fread(bytes, 1, size, input.file);
    input.consumed += got;
    return got;
}

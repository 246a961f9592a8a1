// Header records of the bsdiff-family patch files that patchpeek reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr std::size_t magic_size = 8;
inline constexpr std::size_t v20_header_size = 67;
inline constexpr std::size_t v21_header_size = 32;

inline constexpr char magic_v20[] = "BSDIFF4U";
inline constexpr char magic_v21[] = "BSDIFF4V";
inline constexpr char magic_dir[] = "DIR_V20U";
inline constexpr char magic_full[] = "FULLV20U";

// The 67-byte, little-endian layout, decoded field by field.
struct v20_header {
    unsigned char magic[magic_size];
    std::uint8_t first_block_offset;
    std::uint32_t cblock_len;
    std::uint64_t dblock_len;
    std::uint64_t eblock_len;
    std::uint64_t old_size;
    std::uint64_t new_size;
    std::int64_t mtime;
    std::uint32_t mode;
    std::int32_t uid;
    std::int32_t gid;
    std::uint16_t encoding;
};

// The 32-byte layout: narrower lengths and no mtime.
struct v21_header {
    unsigned char magic[magic_size];
    std::uint8_t first_block_offset;
    std::uint8_t cblock_len;
    std::uint16_t dblock_len;
    std::uint16_t eblock_len;
    std::uint16_t old_size;
    std::uint16_t new_size;
    std::uint32_t mode;
    std::int32_t uid;
    std::int32_t gid;
    std::uint16_t encoding;
};

// The bytes consumed so far from the start of the file. Readers complete the
// record from here instead of rewinding, so a pipe or FIFO reads the same as a
// regular file.
struct header_bytes {
    unsigned char bytes[v20_header_size];
    std::size_t count;
};

inline std::uint16_t load_le16(const unsigned char *p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t load_le32(const unsigned char *p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::uint64_t load_le64(const unsigned char *p)
{
    return static_cast<std::uint64_t>(load_le32(p)) | static_cast<std::uint64_t>(load_le32(p + 4))
                                                          << 32;
}

// The open patch file and how far it has been read. Input that cannot seek (a
// pipe, a FIFO) reaches a position ahead by reading forward to it.
struct patch_input {
    std::FILE *file;
    bool seekable;
    std::uint64_t consumed; // bytes read from the start, where it cannot seek
};

// An input whose reads have consumed `consumed` bytes so far.
patch_input open_input(std::FILE *file, std::uint64_t consumed);

// Moves to position: by seeking where the input can, else by reading forward
// (a position behind what was read, or past the end of the input, fails).
bool reach(patch_input &input, std::uint64_t position);

// Reads up to size bytes; returns how many came (fewer at the end of the input
// or on a read error, which ferror tells).
std::size_t read_bytes(patch_input &input, unsigned char *bytes, std::size_t size);

enum class block_kind { control, diff, extra };

inline constexpr int encoding_invalid = 0;
inline constexpr int encoding_bzip2 = 2;
inline constexpr int encoding_gzip = 3;
inline constexpr int encoding_zeros = 5;
extern const char *const encoding_names[6];

// Index into encoding_names for one block: the lowest set bit of its group.
int decode_encoding(std::uint16_t word, block_kind block);

// Both return 0 when the whole record was read; otherwise they print the
// short-header message naming path to out and return -1.
int read_v20_header(v20_header &record, header_bytes &raw, std::FILE *file, const char *path,
                    std::FILE *out);
int read_v21_header(v21_header &record, header_bytes &raw, std::FILE *file, const char *path,
                    std::FILE *out);

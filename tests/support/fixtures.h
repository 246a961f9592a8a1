// Builders of patch headers and PNG chunks from named fields, shared by the
// sample generator, the fuzz seed generator and the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <zlib.h>

namespace fixtures {

// Appends the low `size` bytes of value, least significant first: put_le(out, 1000, 2) appends e8
// 03. Higher bytes are dropped silently. A size above 8 would shift by 64 bits or more, which is
// undefined.
inline void put_le(std::string &out, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

struct v20_fields {
    std::string magic = "BSDIFF4U";
    // The default equals the length of the layout, so the first block follows the header directly:
    // 8 + 1 + 4 + 5 * 8 + 3 * 4 + 2 = 67.
    std::uint8_t first_block_offset = 67;
    std::uint32_t cblock_len = 10;
    std::uint64_t dblock_len = 20;
    std::uint64_t eblock_len = 30;
    std::uint64_t old_size = 1000;
    std::uint64_t new_size = 1100;
    std::int64_t mtime = 0;
    std::uint32_t mode = 0644;
    std::int32_t uid = 1000;
    std::int32_t gid = 100;
    // Bits 0, 5 and 10, the lowest bit of each block's group of five.
    std::uint16_t encoding = 0x0421; // none, none, none
};

// The 67-byte little-endian layout.
inline std::string v20_bytes(const v20_fields &f)
{
    // Copied without a length check, so a magic of other than 8 bytes moves each field after it.
    std::string out = f.magic;
    put_le(out, f.first_block_offset, 1);
    put_le(out, f.cblock_len, 4);
    put_le(out, f.dblock_len, 8);
    put_le(out, f.eblock_len, 8);
    put_le(out, f.old_size, 8);
    put_le(out, f.new_size, 8);
    // The cast keeps the two's complement bits, so -1 becomes eight ff bytes.
    put_le(out, static_cast<std::uint64_t>(f.mtime), 8);
    put_le(out, f.mode, 4);
    put_le(out, static_cast<std::uint32_t>(f.uid), 4);
    put_le(out, static_cast<std::uint32_t>(f.gid), 4);
    put_le(out, f.encoding, 2);
    return out;
}

// Narrower than v20_fields and without mtime: cblock_len ends at 255, the other lengths and sizes
// at 65535.
struct v21_fields {
    std::string magic = "BSDIFF4V";
    std::uint8_t first_block_offset = 32;
    std::uint8_t cblock_len = 10;
    std::uint16_t dblock_len = 20;
    std::uint16_t eblock_len = 30;
    std::uint16_t old_size = 1000;
    std::uint16_t new_size = 1100;
    std::uint32_t mode = 0644;
    std::int32_t uid = 1000;
    std::int32_t gid = 100;
    std::uint16_t encoding = 0x0421;
};

// The 32-byte little-endian layout.
inline std::string v21_bytes(const v21_fields &f)
{
    std::string out = f.magic;
    put_le(out, f.first_block_offset, 1);
    put_le(out, f.cblock_len, 1);
    put_le(out, f.dblock_len, 2);
    put_le(out, f.eblock_len, 2);
    put_le(out, f.old_size, 2);
    put_le(out, f.new_size, 2);
    put_le(out, f.mode, 4);
    put_le(out, static_cast<std::uint32_t>(f.uid), 4);
    put_le(out, static_cast<std::uint32_t>(f.gid), 4);
    put_le(out, f.encoding, 2);
    return out;
}

// Encoding words: five bits per block; the lowest set bit names the encoding.
inline constexpr std::uint16_t control_bzip2 = 1u << 1;
// Bits 0 to 4 are for control, 5 to 9 for diff, 10 to 14 for extra. A word joins one of each:
// control_gzip | diff_xz | extra_none is 0x0504.
inline constexpr std::uint16_t control_gzip = 1u << 2;
inline constexpr std::uint16_t diff_xz = 1u << 8;
inline constexpr std::uint16_t diff_zeros = 1u << 9;
inline constexpr std::uint16_t extra_none = 1u << 10;
inline constexpr std::uint16_t extra_xz = 1u << 13;
inline constexpr std::uint16_t extra_zeros = 1u << 14;

inline std::string png_signature()
{
    // No byte is zero, so the conversion from a C string keeps all eight.
    return "\x89PNG\r\n\x1a\n";
}

inline std::string be32(std::uint32_t value)
{
    // The braces build the string from four characters, so zero bytes stay: 1100 gives 00 00 04
    // 4c.
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

// The CRC covers type and data but not the length field, which is why callers can declare a false
// length without changing it.
inline std::uint32_t png_crc(const std::string &type_and_data)
{
    return static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0),
                                            reinterpret_cast<const Bytef *>(type_and_data.data()),
                                            static_cast<uInt>(type_and_data.size())));
}

// A chunk storing `crc`; `declared` overrides its length field when not negative.
inline std::string png_chunk_with_crc(const std::string &type, const std::string &data,
                                      std::uint32_t crc, std::int64_t declared = -1)
{
    // Only the length field changes. With 20 bytes of data and 5 declared, the CRC still follows
    // byte 20, 15 bytes past where the field puts it.
    const auto length = static_cast<std::uint32_t>(
        declared < 0 ? static_cast<std::int64_t>(data.size()) : declared);
    return be32(length) + type + data + be32(crc);
}

// A chunk with its true CRC.
inline std::string png_chunk(const std::string &type, const std::string &data,
                             std::int64_t declared = -1)
{
    return png_chunk_with_crc(type, data, png_crc(type + data), declared);
}

// Writes a generated file whole; false on any failure.
inline bool save(const std::string &path, const std::string &content)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    // fclose comes first in the expression so that the file is closed even after a short write; it
    // also reports a failed flush of buffered bytes.
    return std::fclose(file) == 0 && written;
}

} // namespace fixtures

// chunkmend's filter written the plain way, for comparison: each iTXt chunk's
// search steps its CRC one byte at a time across its whole window, however
// often windows overlap. Slow on crafted input, but obviously right.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <zlib.h>

namespace reference {

inline constexpr std::uint64_t max_itxt_length = 499987;

inline std::uint32_t load_be32(const std::string &s, std::uint64_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// Whether a chunk can start at `at`: fewer than 8 bytes are left, or they hold a
// length that PNG allows and a type of four ASCII letters.
inline bool chunk_can_start(const std::string &s, std::uint64_t at)
{
    if (at + 8 > s.size())
        return true;
    for (std::uint64_t i = at + 4; i < at + 8; ++i) {
        const char c = s[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return load_be32(s, at) <= 0x7fffffffu;
}

// The length that chunkmend gives the iTXt chunk at `at`, whose declared length
// fits the file: the first one, from the declared one on, whose CRC matches,
// where a chunk can follow it (the declared one needs no follower); the declared
// one where none does.
inline std::uint64_t mended_length(const std::string &in, std::uint64_t at)
{
    const std::uint32_t declared = load_be32(in, at);
    const std::uint64_t last = std::min<std::uint64_t>(max_itxt_length, in.size() - at - 12);
    const auto *bytes = reinterpret_cast<const Bytef *>(in.data());
    // The CRC register (the CRC without its final inversion), one byte per step.
    const z_crc_t *table = get_crc_table();
    std::uint32_t reg = ~static_cast<std::uint32_t>(
        crc32(crc32(0, nullptr, 0), bytes + at + 4, static_cast<uInt>(4 + declared)));
    for (std::uint64_t length = declared;; ++length) {
        if (load_be32(in, at + 8 + length) == ~reg &&
            (length == declared || chunk_can_start(in, at + 12 + length)))
            return length;
        if (length == last)
            return declared;
        reg =
            static_cast<std::uint32_t>(table[(reg ^ bytes[at + 8 + length]) & 0xffu]) ^ (reg >> 8);
    }
}

// The output of chunkmend for `in`; keep_after_iend keeps the bytes after IEND.
// A longer length is taken only where a chunk can follow it.
inline std::string mend(const std::string &in, bool keep_after_iend = false)
{
    std::string out = in;
    const std::uint64_t size = in.size();
    std::uint64_t at = 8;
    while (at + 8 <= size) {
        const std::uint32_t declared = load_be32(in, at);
        const bool itxt = in.compare(at + 4, 4, "iTXt") == 0;
        if (itxt && declared <= max_itxt_length && at + 12 + declared <= size) {
            const std::uint64_t length = mended_length(in, at);
            for (int i = 0; i < 4; ++i)
                out[at + static_cast<std::uint64_t>(i)] = static_cast<char>(length >> (24 - 8 * i));
            at += 12 + length;
            continue;
        }
        const std::uint64_t end = at + 12 + declared;
        if (end > size)
            break;
        if (in.compare(at + 4, 4, "IEND") == 0) {
            if (!keep_after_iend)
                out.resize(end);
            break;
        }
        at = end;
    }
    return out;
}

} // namespace reference

// Seeded random PNG streams for chunkmend's differential tests: random bytes (not
// periodic text, whose CRC values repeat), iTXt chunks of every fate among other
// chunks, and chunks large enough that search windows cross buffer refills.
#pragma once

#include "fixtures.h"

#include <cstdint>
#include <random>
#include <string>

namespace random_streams {

using fixtures::be32;
using fixtures::png_chunk;
using fixtures::png_chunk_with_crc;
using fixtures::png_crc;

using generator = std::mt19937_64;

inline std::size_t uniform(generator &rng, std::size_t low, std::size_t high)
{
    return std::uniform_int_distribution<std::size_t>(low, high)(rng);
}

inline std::string random_bytes(generator &rng, std::size_t size)
{
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t word = rng();
        for (std::size_t k = 0; k < 8 && i + k < size; ++k)
            out[i + k] = static_cast<char>(word >> (8 * k));
    }
    return out;
}

// An iTXt chunk whose stored CRC is wrong for its data; random bytes after it
// match it only by a 2^-32 chance per position, so its search runs to its end.
inline std::string hopeless_itxt(generator &rng, std::size_t size)
{
    const std::string data = random_bytes(rng, size);
    return png_chunk_with_crc("iTXt", data, png_crc("iTXt" + data) ^ 0x5a5a5a5au);
}

// An iTXt chunk declared `declared` long whose true data is `size` random bytes.
inline std::string itxt_declared(generator &rng, std::size_t size, std::size_t declared)
{
    return png_chunk("iTXt", random_bytes(rng, size), static_cast<std::int64_t>(declared));
}

// About `size` bytes of a stream with every kind of iTXt chunk among others:
// right, a few bytes short, far short (its CRC lies up to 200 KB on), hopeless,
// and IDAT chunks up to 400 KB. Ends with IEND and, sometimes, bytes after it.
inline std::string mixed_stream(std::uint64_t seed, std::size_t size)
{
    generator rng(seed);
    std::string s = fixtures::png_signature() + png_chunk("IHDR", random_bytes(rng, 13));
    while (s.size() < size) {
        const std::size_t kind = uniform(rng, 0, 99);
        if (kind < 30) {
            const std::size_t length =
                uniform(rng, 0, 99) < 3 ? uniform(rng, 100000, 400000) : uniform(rng, 0, 3000);
            s += png_chunk(uniform(rng, 0, 1) ? "IDAT" : "zTXt", random_bytes(rng, length));
        } else if (kind < 50) {
            s += png_chunk("iTXt", random_bytes(rng, uniform(rng, 0, 3000)));
        } else if (kind < 75) {
            const std::size_t length = uniform(rng, 20, 3000);
            s += itxt_declared(rng, length, length - uniform(rng, 1, 20));
        } else if (kind < 80) {
            s += itxt_declared(rng, uniform(rng, 20000, 200000), uniform(rng, 0, 20));
        } else if (kind < 84) {
            s += hopeless_itxt(rng, uniform(rng, 0, 100));
        } else {
            s += png_chunk("tEXt", random_bytes(rng, uniform(rng, 0, 500)));
        }
    }
    s += png_chunk("IEND", "");
    if (seed % 2 == 0)
        s += random_bytes(rng, uniform(rng, 1, 5000));
    return s;
}

// Units of two hopeless chunks, four iTXt chunks declared 5 whose CRC lies `far`
// bytes on (far up to 100 KB), and random filler. The second hopeless chunk
// starts a new index and fills it with a whole window of fresh values, most of
// them still live when the next unit starts the next index.
inline std::string restarting_stream(std::uint64_t seed, std::size_t size, std::size_t far)
{
    generator rng(seed);
    std::string s = fixtures::png_signature() + png_chunk("IHDR", random_bytes(rng, 13));
    while (s.size() < size) {
        s += hopeless_itxt(rng, uniform(rng, 0, 40));
        s += hopeless_itxt(rng, uniform(rng, 0, 40));
        for (int i = 0; i < 4; ++i)
            s += itxt_declared(rng, far + uniform(rng, 0, 1000), 5);
        s += png_chunk("IDAT", random_bytes(rng, uniform(rng, 500000, 540000) - 4 * far));
    }
    return s + png_chunk("IEND", "");
}

} // namespace random_streams

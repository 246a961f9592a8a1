// Any input through the chunkmend filter. Besides the sanitizers, checks the
// filter's contract: output equals input up to the end of IEND (or of input)
// except for iTXt length fields; each iTXt length is the declared one when its
// next four bytes are the CRC, else the first longer one whose next four bytes
// are the CRC and that a chunk header (or the end of input) follows, or the
// declared one when there is none; and filtering the output changes nothing, but for the one
// case that a CRC coincidence can make (see check_second_pass).
#include "itxt_mend.h"
#include "mend_in_memory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

std::uint32_t load_be32(const unsigned char *p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

[[noreturn]] void fail(const char *what, std::uint64_t at)
{
    std::fprintf(stderr, "contract broken: %s at offset %llu\n", what,
                 static_cast<unsigned long long>(at));
    std::abort();
}

// Whether a chunk can start at `next`, with `left` bytes of input from there:
// fewer than 8, or a length that PNG allows and a type of four ASCII letters.
bool chunk_can_start(const unsigned char *next, std::uint64_t left)
{
    if (left < 8)
        return true;
    for (int i = 4; i < 8; ++i) {
        const unsigned char c = next[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return load_be32(next) <= 0x7fffffffu;
}

// The first length from `from` to `to` whose next four bytes are the CRC of the
// chunk's type and that much data, and, past `from`, that a chunk can follow in
// the `size` bytes from `chunk`; or UINT64_MAX.
std::uint64_t first_match(const unsigned char *chunk, std::uint64_t size, std::uint64_t from,
                          std::uint64_t to)
{
    if (from > to)
        return UINT64_MAX;
    uLong crc = crc32(crc32(0, nullptr, 0), chunk + 4, static_cast<uInt>(4 + from));
    for (std::uint64_t length = from;; ++length) {
        if (load_be32(chunk + 8 + length) == crc &&
            (length == from || chunk_can_start(chunk + 12 + length, size - 12 - length)))
            return length;
        if (length == to)
            return UINT64_MAX;
        crc = crc32(crc, chunk + 8 + length, 1);
    }
}

// An iTXt chunk as the first pass saw it.
struct itxt_seen {
    std::uint64_t at;
    bool repaired;
    bool hopeless;            // its search found no match
    std::uint64_t window_end; // end of the bytes its search read
};

std::vector<itxt_seen> check_contract(const std::uint8_t *in, std::size_t size,
                                      const std::string &output)
{
    std::vector<itxt_seen> seen;
    const auto *out = reinterpret_cast<const unsigned char *>(output.data());
    std::string expected(reinterpret_cast<const char *>(in), size);
    std::uint64_t expected_size = size;
    std::uint64_t at = 8;
    while (size >= 8 && at + 8 <= size) {
        if (at + 4 > output.size())
            fail("output ends inside a length field", at);
        const std::uint32_t declared = load_be32(in + at);
        const std::uint32_t written = load_be32(out + at);
        const bool itxt = std::memcmp(in + at + 4, "iTXt", 4) == 0;
        if (itxt && declared <= max_itxt_length && at + 12 + declared <= size) {
            // The longest length whose CRC the search can compare.
            const std::uint64_t last = std::min<std::uint64_t>(max_itxt_length, size - at - 12);
            const std::uint64_t match = first_match(in + at, size - at, declared, last);
            const std::uint64_t wanted = match == UINT64_MAX ? declared : match;
            if (written != wanted)
                fail("iTXt length is not the first CRC match", at);
            std::memcpy(&expected[at], out + at, 4);
            // The chunk header after the last candidate counts too.
            seen.push_back({at, written != declared, match == UINT64_MAX, at + 20 + last});
        } else if (written != declared) {
            fail("changed the length of a chunk that is not searched", at);
        }
        const std::uint64_t end = at + 12 + written;
        if (end > size)
            break;
        if (std::memcmp(in + at + 4, "IEND", 4) == 0) {
            expected_size = end;
            break;
        }
        at = end;
    }
    expected.resize(expected_size);
    if (output.size() != expected.size())
        fail("output length", output.size());
    if (output != expected)
        fail("a byte other than an iTXt length changed", 0);
    return seen;
}

// A second pass may change the output in one case only: a chunk whose search
// found nothing in the first pass compares, in the second, bytes that the first
// pass changed (the length of a later chunk that it repaired), and those now
// give it a match. Nested repairs and first matches make this unavoidable; it
// needs a 32-bit CRC coincidence, so only crafted input shows it.
void check_second_pass(const std::vector<itxt_seen> &seen, const std::string &once,
                       const std::string &twice)
{
    check_contract(reinterpret_cast<const std::uint8_t *>(once.data()), once.size(), twice);
    std::uint64_t first_change = 0;
    while (once[first_change] == twice[first_change])
        ++first_change;
    for (const itxt_seen &earlier : seen) {
        if (!earlier.hopeless || first_change < earlier.at || first_change >= earlier.at + 4)
            continue;
        for (const itxt_seen &later : seen) {
            if (later.repaired && later.at > earlier.at && later.at < earlier.window_end)
                return;
        }
    }
    fail("filtering the output changed it", first_change);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string once = mend_in_memory(data, size);
    const std::vector<itxt_seen> seen = check_contract(data, size, once);
    const std::string twice =
        mend_in_memory(reinterpret_cast<const std::uint8_t *>(once.data()), once.size());
    if (twice != once)
        check_second_pass(seen, once, twice);
    return 0;
}

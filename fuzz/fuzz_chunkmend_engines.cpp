// Differential: the fuzz input is a recipe for a PNG stream full of nested iTXt
// chunks (hopeless ones, repairable ones, ones whose true CRC lies far on) among
// other chunks and a few stray bytes, and at most two large chunks that carry
// windows across the filter's buffer refills. The filter's output must equal that of the plain
// search, which steps every window byte by byte.
#include "mend_in_memory.h"
#include "reference_mend.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <zlib.h>

namespace {

struct recipe {
    const std::uint8_t *data;
    std::size_t size;
    std::size_t at;
};

unsigned next(recipe &r)
{
    return r.at < r.size ? r.data[r.at++] : 0;
}

std::string be32(std::uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::uint32_t crc_of(const std::string &type_and_data)
{
    return static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0),
                                            reinterpret_cast<const Bytef *>(type_and_data.data()),
                                            static_cast<uInt>(type_and_data.size())));
}

std::string filler(recipe &r, std::size_t size)
{
    std::string out;
    const std::size_t seed = next(r);
    for (std::size_t i = 0; i < size; ++i)
        out.push_back(static_cast<char>((seed * 131 + i * 7 + (i >> 3)) & 0xffu));
    return out;
}

std::string stream_from(recipe &r)
{
    std::string s = "\x89PNG\r\n\x1a\n";
    // Small streams and few windows keep the plain search, which steps every
    // window, quick: large chunks come only after few iTXt chunks, and few
    // come after them.
    std::size_t large_size = 0;
    int large_count = 0;
    std::size_t itxt_count = 0;
    while (r.at < r.size && s.size() - large_size < (16u << 10) &&
           (large_size == 0 || itxt_count <= 24)) {
        const unsigned op = next(r);
        const std::size_t size = next(r) % 48;
        std::string data = filler(r, size);
        if (op < 180)
            ++itxt_count;
        if (op == 254 && large_count < 2 && itxt_count <= 16) {
            // Up to 1 MB: an IDAT, or an iTXt chunk whose true CRC lies that far on.
            const std::size_t kib = next(r) * std::size_t{4};
            data += filler(r, (kib + next(r) % 4) << 10);
            const std::string type = next(r) % 2 ? "IDAT" : "iTXt";
            s += be32(static_cast<std::uint32_t>(type == "IDAT" ? data.size() : size));
            s += type + data + be32(crc_of(type + data));
            large_size += data.size();
            ++large_count;
        } else if (op < 80) { // hopeless: its CRC matches no length
            s += be32(static_cast<std::uint32_t>(size)) + "iTXt" + data +
                 be32(crc_of("iTXt" + data) ^ (0x01000193u * (next(r) | 1)));
        } else if (op < 150) { // declared right, or short of its true length
            const std::size_t short_by = std::min<std::size_t>(size, next(r) % 8);
            s += be32(static_cast<std::uint32_t>(size - short_by)) + "iTXt" + data +
                 be32(crc_of("iTXt" + data));
        } else if (op < 180) { // its true CRC lies up to a few KiB on
            data += filler(r, std::size_t{next(r)} * 16);
            s += be32(static_cast<std::uint32_t>(size)) + "iTXt" + data +
                 be32(crc_of("iTXt" + data));
        } else if (op < 220) {
            const std::string type = next(r) % 2 ? "IDAT" : "tEXt";
            s += be32(static_cast<std::uint32_t>(data.size()));
            s += type;
            s += data;
            s += be32(crc_of(type + data));
        } else if (op < 255) { // a chunk holding a CRC that later windows compare
            data += be32(crc_of("iTXt" + data.substr(0, next(r) % (size + 1))));
            s += be32(static_cast<std::uint32_t>(data.size())) + "IDAT" + data +
                 be32(crc_of("IDAT" + data));
        } else { // stray bytes shift what follows
            s += data.substr(0, 1 + next(r) % 5);
        }
    }
    if (next(r) % 4 == 0)
        s += be32(0) + "IEND" + be32(crc_of("IEND")) + "after";
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    recipe r{data, size, 0};
    const std::string input = stream_from(r);
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(input.data());
    if (mend_in_memory(bytes, input.size()) != reference::mend(input)) {
        std::fputs("the filter and the plain search disagree\n", stderr);
        std::abort();
    }
    return 0;
}

// Blocks compressed through libbz2, zlib and liblzma, for patches built in code:
// the tests of patchpeek's decoding check and the fuzz seeds.
#pragma once

#include <bzlib.h>
#include <cstdint>
#include <lzma.h>
#include <string>
#include <zlib.h>

namespace fixtures {

// bzip2 at level 9, as bzip2 writes it; empty when the library fails.
inline std::string bzip2_of(const std::string &data)
{
    // The library's documented bound: 1% more and 600 bytes.
    std::string out(data.size() + data.size() / 100 + 600, '\0');
    auto size = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char *>(data.data()),
                                 static_cast<unsigned>(data.size()), 9, 0, 0) != BZ_OK)
        return {};
    out.resize(size);
    return out;
}

// One gzip member, with its CRC-32 and length, as gzip writes it.
inline std::string gzip_of(const std::string &data)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : std::string();
}

// One xz stream at xz's default level, with a CRC64 check.
inline std::string xz_of(const std::string &data)
{
    std::string out(lzma_stream_buffer_bound(data.size()), '\0');
    std::size_t size = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                                reinterpret_cast<const std::uint8_t *>(data.data()), data.size(),
                                reinterpret_cast<std::uint8_t *>(out.data()), &size,
                                out.size()) != LZMA_OK)
        return {};
    out.resize(size);
    return out;
}

} // namespace fixtures

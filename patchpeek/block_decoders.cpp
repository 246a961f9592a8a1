// The decoding of a block through the library made for its format, with that
// format's own checks: libbz2 (each block's CRC and the stream's), zlib's gzip
// reader (CRC-32 and length), liblzma (the stream's check). Built into the module
// that patchpeek loads only for --check --decode.
#include "block_decoding.h"

#include <algorithm>
#include <array>
#include <bzlib.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <lzma.h>
#include <zlib.h>

namespace {

// What is read and decoded at a time; the decoded bytes are dropped at once.
constexpr std::size_t piece_size = 65536;
// xz's largest preset (-9, a 64 MiB dictionary) needs 65 MiB to decode; a stream
// that asks for more is told rather than given whatever it asks.
constexpr std::uint64_t xz_memory_limit = 80ull << 20;

struct block_input {
    const decode_request &request;
    std::array<unsigned char, piece_size> bytes;
    bool ended; // the reader gave no more
};

std::size_t refill(block_input &input)
{
    const std::size_t got =
        input.request.reader.read(input.request.reader.source, input.bytes.data(), piece_size);
    input.ended = got == 0;
    return got;
}

// Room for the next decoded bytes: one byte past the bound at most, so that a
// block over it stops where it passes it.
std::size_t room(const block_input &input, const decode_verdict &verdict)
{
    const std::uint64_t left = input.request.bound - verdict.decoded_bytes;
    return left < piece_size ? static_cast<std::size_t>(left) + 1 : piece_size;
}

// A stream ended with `left` bytes of the piece unread: what follows it in the block.
void end_stream(block_input &input, const unsigned char *left, std::size_t left_size,
                decode_verdict &verdict)
{
    std::size_t shown = std::min(left_size, following_shown);
    std::memcpy(verdict.following, left, shown);
    while (shown < following_shown && !input.ended) {
        const std::size_t got = std::min(refill(input), following_shown - shown);
        std::memcpy(verdict.following + shown, input.bytes.data(), got);
        shown += got;
    }
    verdict.following_size = shown;
    verdict.outcome = shown > 0 ? decode_outcome::followed : decode_outcome::sound;
}

// printf-style, so that the compiler checks the reason's format and values.
// NOLINTNEXTLINE(cert-dcl50-cpp)
__attribute__((format(printf, 3, 4))) void fail(decode_verdict &verdict, decode_outcome outcome,
                                                const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(verdict.reason, sizeof verdict.reason, format, arguments);
    va_end(arguments);
    verdict.outcome = outcome;
}

// libbz2's codes, in the words of its manual.
void fail_bzip2(decode_verdict &verdict, int result)
{
    switch (result) {
    case BZ_DATA_ERROR:
        fail(verdict, decode_outcome::damaged,
             "BZ_DATA_ERROR (a data integrity error in the compressed stream)");
        break;
    case BZ_DATA_ERROR_MAGIC:
        fail(verdict, decode_outcome::damaged,
             "BZ_DATA_ERROR_MAGIC (the stream does not begin with the right magic bytes)");
        break;
    case BZ_MEM_ERROR:
        fail(verdict, decode_outcome::no_memory, "BZ_MEM_ERROR (not enough memory)");
        break;
    default:
        fail(verdict, decode_outcome::damaged, "libbz2 error %d", result);
        break;
    }
}

void decode_bzip2(block_input &input, decode_verdict &verdict)
{
    bz_stream stream{};
    int result = BZ2_bzDecompressInit(&stream, 0, 0);
    if (result != BZ_OK) {
        fail_bzip2(verdict, result);
        return;
    }
    std::array<char, piece_size> out;
    for (;;) {
        if (stream.avail_in == 0 && !input.ended) {
            stream.avail_in = static_cast<unsigned>(refill(input));
            stream.next_in = reinterpret_cast<char *>(input.bytes.data());
        }
        stream.next_out = out.data();
        const std::size_t space = room(input, verdict);
        stream.avail_out = static_cast<unsigned>(space);
        result = BZ2_bzDecompress(&stream);
        verdict.decoded_bytes += space - stream.avail_out;
        verdict.stream_bytes =
            static_cast<std::uint64_t>(stream.total_in_hi32) << 32 | stream.total_in_lo32;
        if (verdict.decoded_bytes > input.request.bound) {
            verdict.outcome = decode_outcome::over_bound;
        } else if (result == BZ_STREAM_END) {
            end_stream(input, reinterpret_cast<const unsigned char *>(stream.next_in),
                       stream.avail_in, verdict);
        } else if (result != BZ_OK) {
            fail_bzip2(verdict, result);
        } else if (stream.avail_in == 0 && input.ended && stream.avail_out > 0) {
            verdict.outcome = decode_outcome::cut_short;
        } else {
            continue;
        }
        break;
    }
    BZ2_bzDecompressEnd(&stream);
}

// zlib's codes, with its own words for what went wrong.
void fail_gzip(decode_verdict &verdict, int result, const char *message)
{
    const char *words = message ? message : zError(result);
    switch (result) {
    case Z_DATA_ERROR:
        fail(verdict, decode_outcome::damaged, "Z_DATA_ERROR (%s)", words);
        break;
    case Z_MEM_ERROR:
        fail(verdict, decode_outcome::no_memory, "Z_MEM_ERROR (%s)", words);
        break;
    default:
        fail(verdict, decode_outcome::damaged, "zlib error %d (%s)", result, words);
        break;
    }
}

void decode_gzip(block_input &input, decode_verdict &verdict)
{
    z_stream stream{};
    // 16 over the window's bits: a gzip wrapper, whose CRC-32 and length zlib checks.
    int result = inflateInit2(&stream, 16 + MAX_WBITS);
    if (result != Z_OK) {
        fail_gzip(verdict, result, nullptr);
        return;
    }
    std::array<unsigned char, piece_size> out;
    for (;;) {
        if (stream.avail_in == 0 && !input.ended) {
            stream.avail_in = static_cast<uInt>(refill(input));
            stream.next_in = input.bytes.data();
        }
        stream.next_out = out.data();
        const std::size_t space = room(input, verdict);
        stream.avail_out = static_cast<uInt>(space);
        result = inflate(&stream, Z_NO_FLUSH);
        verdict.decoded_bytes += space - stream.avail_out;
        verdict.stream_bytes = stream.total_in;
        if (verdict.decoded_bytes > input.request.bound) {
            verdict.outcome = decode_outcome::over_bound;
        } else if (result == Z_STREAM_END) {
            end_stream(input, stream.next_in, stream.avail_in, verdict);
        } else if (result == Z_BUF_ERROR) {
            // No progress without more input, and the block has no more.
            verdict.outcome = decode_outcome::cut_short;
        } else if (result != Z_OK) {
            fail_gzip(verdict, result, stream.msg);
        } else {
            continue;
        }
        break;
    }
    inflateEnd(&stream);
}

// liblzma's codes, in the words of its header.
void fail_xz(decode_verdict &verdict, lzma_ret result, lzma_stream &stream)
{
    switch (result) {
    case LZMA_DATA_ERROR:
        fail(verdict, decode_outcome::damaged, "LZMA_DATA_ERROR (data is corrupt)");
        break;
    case LZMA_FORMAT_ERROR:
        fail(verdict, decode_outcome::damaged, "LZMA_FORMAT_ERROR (file format not recognized)");
        break;
    case LZMA_OPTIONS_ERROR:
        fail(verdict, decode_outcome::damaged,
             "LZMA_OPTIONS_ERROR (invalid or unsupported options)");
        break;
    case LZMA_MEM_ERROR:
        fail(verdict, decode_outcome::no_memory, "LZMA_MEM_ERROR (cannot allocate memory)");
        break;
    case LZMA_MEMLIMIT_ERROR:
        fail(verdict, decode_outcome::refused,
             "LZMA_MEMLIMIT_ERROR (memory usage limit was reached: %llu MiB needed, %llu MiB "
             "allowed)",
             static_cast<unsigned long long>((lzma_memusage(&stream) + (1u << 20) - 1) >> 20),
             static_cast<unsigned long long>(xz_memory_limit >> 20));
        break;
    default:
        fail(verdict, decode_outcome::damaged, "liblzma error %d", static_cast<int>(result));
        break;
    }
}

void decode_xz(block_input &input, decode_verdict &verdict)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_ret result = lzma_stream_decoder(&stream, xz_memory_limit, 0);
    if (result != LZMA_OK) {
        fail_xz(verdict, result, stream);
        return;
    }
    std::array<unsigned char, piece_size> out;
    for (;;) {
        if (stream.avail_in == 0 && !input.ended) {
            stream.avail_in = refill(input);
            stream.next_in = input.bytes.data();
        }
        stream.next_out = out.data();
        const std::size_t space = room(input, verdict);
        stream.avail_out = space;
        // Once the block has given all its bytes, the stream must end with them.
        result = lzma_code(&stream, input.ended ? LZMA_FINISH : LZMA_RUN);
        verdict.decoded_bytes += space - stream.avail_out;
        verdict.stream_bytes = stream.total_in;
        if (verdict.decoded_bytes > input.request.bound) {
            verdict.outcome = decode_outcome::over_bound;
        } else if (result == LZMA_STREAM_END) {
            end_stream(input, stream.next_in, stream.avail_in, verdict);
        } else if (result == LZMA_BUF_ERROR) {
            // Asked to finish, with no more input: the stream goes on past the block.
            verdict.outcome = decode_outcome::cut_short;
        } else if (result != LZMA_OK) {
            fail_xz(verdict, result, stream);
        } else {
            continue;
        }
        break;
    }
    lzma_end(&stream);
}

} // namespace

extern "C" __attribute__((visibility("default"))) void
patchpeek_decode_block(const decode_request *request, decode_verdict *verdict)
{
    *verdict = decode_verdict{};
    block_input input{*request, {}, false};
    switch (request->format) {
    case stream_format::bzip2:
        decode_bzip2(input, *verdict);
        break;
    case stream_format::gzip:
        decode_gzip(input, *verdict);
        break;
    case stream_format::xz:
        decode_xz(input, *verdict);
        break;
    }
}

// Between patchpeek's check and the module of its decoders, which alone links
// libbz2, zlib and liblzma: the header dump never loads them. The check hands a
// block's bytes over as they are read and gets back what decoding them told.
#pragma once

#include <cstddef>
#include <cstdint>

enum class stream_format { bzip2, gzip, xz };

// Hands out a block's bytes in order: up to size of them, 0 at the block's end
// (or on a read error, which the source remembers for the caller).
struct block_reader {
    std::size_t (*read)(void *source, unsigned char *bytes, std::size_t size);
    void *source;
};

struct decode_request {
    stream_format format;
    std::uint64_t bound; // decoding to more bytes than this is told, and stops
    block_reader reader;
};

enum class decode_outcome {
    sound,      // one whole stream, its checks passed, to the block's last byte
    damaged,    // the library failed: reason tells why
    cut_short,  // the block ended inside the stream
    followed,   // a sound stream, and bytes after it inside the block
    over_bound, // more decoded bytes than the bound
    refused,    // the stream asks for more memory than the decoders allow
    no_memory,  // the library could not get memory: the block could not be checked
};

inline constexpr std::size_t following_shown = 8;

struct decode_verdict {
    decode_outcome outcome;
    // Bytes of the block that the library had read when it ended, or failed: the
    // stream's length when it ended.
    std::uint64_t stream_bytes;
    std::uint64_t decoded_bytes;
    // The first bytes after a stream that ended before its block did.
    unsigned char following[following_shown];
    std::size_t following_size;
    char reason[160]; // the library's code and its words, when it failed
};

// The module's entry, found by this name.
#define PATCHPEEK_DECODER_ENTRY "patchpeek_decode_block"
using block_decoder = void (*)(const decode_request *request, decode_verdict *verdict);

// Decodes one block to its end, or to its first failure, keeping none of what it
// decodes: memory is the libraries' fixed state and two buffers.
extern "C" void patchpeek_decode_block(const decode_request *request, decode_verdict *verdict);

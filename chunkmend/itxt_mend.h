// The chunkmend scan: decides the fate of each iTXt chunk of a PNG stream, and
// copies the stream with the lengths it found when asked to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// An iTXt chunk, with its length, type and stored CRC, fits in this many bytes:
// declared lengths above max_itxt_length are copied as they are, and the search
// for a longer length gives up when it reaches itxt_window - 12.
inline constexpr std::size_t itxt_window = 500000;
inline constexpr std::size_t max_itxt_length = itxt_window - 13;
// A keyword is at most this long.
inline constexpr std::size_t max_keyword_size = 79;

enum class itxt_outcome {
    found,      // a longer length whose CRC matches
    as_stored,  // the declared length's CRC matches
    unmatched,  // no length up to max_itxt_length (or the end of input) matches
    over_limit, // declared over max_itxt_length: not searched, its CRC checked
    cut_off,    // the input ends inside the declared data or its CRC
};

struct itxt_fate {
    std::uint64_t offset;   // of the chunk's length field, from the start of the stream
    std::uint32_t declared; // the length field as it came
    std::uint32_t length;   // the length found; the declared one for every other outcome
    std::uint32_t searched; // unmatched: the longest length compared, short of
                            // max_itxt_length where the input ended first
    itxt_outcome outcome;
    std::size_t keyword_size; // the data up to its first NUL, at most max_keyword_size bytes
    unsigned char keyword[max_keyword_size];
    bool crc_matches; // over_limit: the stored CRC is that of the declared data
};

// Whether the chunk is left damaged: no repair can mend it.
bool is_unmendable(const itxt_fate &fate);

// Takes each fate as soon as the scan decides it, in stream order.
struct fate_sink {
    void (*take)(void *context, const itxt_fate &fate);
    void *context;
};

struct mend_settings {
    std::FILE *out = nullptr;     // gets the repaired stream; nullptr only scans
    bool keep_after_iend = false; // copy (or scan) to the end of input, not to IEND
    fate_sink sink = {nullptr, nullptr};
};

enum class mend_outcome {
    success,
    read_error,  // the input failed; everything read before was written
    write_error, // the output failed; the run stopped there
};

struct mend_result {
    mend_outcome outcome;
    int error;              // errno of a read or write error, else 0
    std::uint64_t repaired; // iTXt chunks whose length was found longer
    bool reached_iend;      // the IEND chunk was there whole; else the input ended before
};

// Scans in up to and including the IEND chunk, or to the end of input. With an
// output, copies what it scans there, changing only the length fields of iTXt
// chunks whose CRC was found further on. Flushes out, but closes neither stream.
mend_result mend_stream(std::FILE *in, const mend_settings &settings);

// The CRC-32 of a chunk's type and data, as zlib's crc32 computes it.
std::uint32_t chunk_crc(const unsigned char *bytes, std::size_t size);

// Prints a fate as one line, "NAME: iTXt at byte ...", with the keyword's bytes
// outside printable ASCII, '"' and '\' as \xHH. A found length that was to be
// written but was not says so.
void print_fate(std::FILE *to, const char *name, const itxt_fate &fate, bool written = true);

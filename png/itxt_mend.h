// The chunkmend filter: copies a PNG stream and repairs iTXt lengths that are too short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// An iTXt chunk, with its length, type and stored CRC, fits in this many bytes:
// declared lengths above max_itxt_length are copied as they are, and the search
// for a longer length gives up when it reaches itxt_window - 12.
inline constexpr std::size_t itxt_window = 500000;
inline constexpr std::size_t max_itxt_length = itxt_window - 13;

enum class mend_outcome {
    success,
    read_error,  // the input failed; everything read before was written
    write_error, // the output failed; the run stopped there
};

struct mend_result {
    mend_outcome outcome;
    int error;                // errno of a read or write error, else 0
    std::uint64_t repaired;   // iTXt chunks whose length field was changed
};

// Copies in to out up to and including the IEND chunk, or to the end of input
// (with keep_after_iend, to the end of input in any case). The only bytes that
// change are the length fields of iTXt chunks whose CRC was found further on.
// Flushes out, but does not close either stream.
mend_result mend_stream(std::FILE *in, std::FILE *out, bool keep_after_iend = false);

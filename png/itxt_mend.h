// The chunkmend filter: copies a PNG stream and repairs iTXt lengths that are too short.
#pragma once

#include <cstddef>
#include <cstdio>

// An iTXt chunk, with its length, type and stored CRC, fits in this many bytes:
// declared lengths above max_itxt_length are copied as they are, and the search
// for a longer length gives up when it reaches itxt_window - 12.
inline constexpr std::size_t itxt_window = 500000;
inline constexpr std::size_t max_itxt_length = itxt_window - 13;

// Copies in to out up to and including the IEND chunk, or to the end of input.
// The only bytes that change are the length fields of iTXt chunks whose CRC was
// found further on. Write errors are not reported.
void mend_stream(std::FILE *in, std::FILE *out);

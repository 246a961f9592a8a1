// The CRC search of iTXt chunks whose windows overlap, as lookups in an index of
// the live window: each stream byte is stepped once however many windows hold it.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint64_t no_match = UINT64_MAX;

// CRC tables for four bytes at a time: crc_rows[k][i] is the effect of byte i
// followed by k zero bytes. Row 0 is zlib's own table.
extern std::uint32_t crc_rows[4][256];

// Prepares a run: the tables (filled at every start: cheap, and no guarded
// static), the multiply for this processor, an empty index.
void crc_index_start();

// True when the index holds the register at type_at, so that a search for the
// chunk whose type starts there reuses what is indexed.
bool crc_index_covers(std::uint64_t type_at);

// The first candidate CRC position e in [from, last] whose four bytes, big-endian,
// equal the CRC-32 of the stream bytes [type_at, e); no_match when there is none.
// `bytes` holds the stream from position `origin`, at least up to last + 4. A chunk
// that the index does not cover starts a new one. `first` is the chunk's first
// candidate: positions before it are dropped, as calls come with increasing
// type_at and first. `from` is `first`, or goes on from a match that the previous
// call returned for the same chunk (from = that match + 1).
std::uint64_t crc_index_search(const unsigned char *bytes, std::uint64_t origin,
                               std::uint64_t type_at, std::uint64_t first, std::uint64_t from,
                               std::uint64_t last);

// How many values the hash holds: for tests, which check that nothing stays
// behind once an index is dropped.
std::size_t crc_index_size();

// Products modulo the CRC-32 polynomial in zlib's reflected bit order, exposed
// for tests: the portable one, and the one with PCLMULQDQ (only where the
// processor has it). Both need the tables that crc_index_start builds.
std::uint32_t crc_multiply_portable(std::uint32_t a, std::uint32_t b);
std::uint32_t crc_multiply_pclmul(std::uint32_t a, std::uint32_t b);
bool crc_have_pclmul();

// The identity behind the index. zlib's table step r' = T[(r ^ byte) & 0xff] ^ (r >> 8)
// is r' = r·x^8 + T[byte], with · the product modulo the CRC-32 polynomial in
// reflected order (bit 31 holds x^0). Let R(p) be the register from 0 over the
// stream bytes [b, p), for a base b. The CRC-32 of [a, e), for a >= b, is
//
//     ~( ~R(a)·x^(8(e−a)) ⊕ R(e) ),
//
// so with C(e) the big-endian word at e, the chunk whose type starts at a has its
// CRC at e exactly when
//
//     G(e) = (R(e) ⊕ ~C(e))·x^(−8(e−b))   equals   K(a) = ~R(a)·x^(−8(a−b)).
//
// G belongs to the position alone and K to the chunk alone; x is invertible, as
// the polynomial's constant term is 1. So G is computed once per position, kept
// in a hash of the live window (value to ascending positions), and a chunk's
// search is the first position at or after its window's start with G == K(a).
#include "crc_index.h"

#include "byte_order.h"

#include <algorithm>
#include <utility>
#include <cstring>
#include <ctime>
#include <immintrin.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <zlib.h>

namespace {

// The live window, positions from a chunk's first candidate to the furthest one
// computed, spans less than itxt_window bytes.
constexpr unsigned ring_bits = 19;
constexpr std::uint32_t ring_mask = (1u << ring_bits) - 1;
// The hash holds at most one value per live position, in buckets of one cache
// line each; with four entries for each, a bucket is seldom full.
constexpr unsigned bucket_size = 8;
constexpr unsigned bucket_bits = ring_bits + 2 - 3;
constexpr std::uint32_t bucket_mask = (1u << bucket_bits) - 1;
constexpr std::uint32_t none = UINT32_MAX;
// Buckets are fetched this many positions ahead of their use, so that the cache
// misses of a table larger than the caches overlap.
constexpr unsigned prefetch_distance = 16;
constexpr std::uint32_t one = 0x80000000u;        // x^0 in reflected order
constexpr std::uint32_t inverse_x8 = 0x6567cb95u; // x^(−8)

// An entry is a G value and the ring index of the newest live position with it;
// positions with one value form a ring in ascending order, in which the newest
// is followed by the oldest. An entry goes in its home bucket or, when that is
// full, in the next one with room; each bucket counts the entries that passed
// it so, which a lookup must follow. Entries never move.
struct alignas(64) bucket {
    std::uint32_t value[bucket_size];
    std::uint32_t newest[bucket_size]; // none when the entry is free
};

// Positions from the base to the frontier have R, x^(−8(p−b)) and G in the ring.
// Those in [hashed_from, hashed_to] are in the hash; those after hashed_to wait
// (at most prefetch_distance of them) for their bucket to arrive in the cache.
struct index_state {
    bool active;
    bool buckets_ready;        // the entries were all marked free, once per process
    std::uint64_t frontier;    // last position computed
    std::uint64_t hashed_from; // positions before this are gone for good
    std::uint64_t hashed_to;
    std::uint64_t hash_multiplier;
    std::uint64_t hash_addend;
    std::uint32_t (*multiply)(std::uint32_t, std::uint32_t);
    std::uint64_t (*extend)(const unsigned char *, std::uint64_t, std::uint64_t, std::uint64_t,
                            std::uint32_t);
};

// Per position, in a ring: R(p), x^(−8(p−b)), G(p), the home bucket of G(p) and
// the next position with the same G.
// Each table starts on a huge page, so that the kernel can back it with a few
// huge pages instead of thousands of small ones, each a page fault.
constexpr std::size_t huge_page = 2u << 20;
alignas(huge_page) std::uint32_t ring_register[1u << ring_bits];
alignas(huge_page) std::uint32_t ring_power[1u << ring_bits];
alignas(huge_page) std::uint32_t ring_value[1u << ring_bits];
alignas(huge_page) std::uint32_t ring_home[1u << ring_bits];
alignas(huge_page) std::uint32_t ring_next[1u << ring_bits];
alignas(huge_page) bucket buckets[1u << bucket_bits];
alignas(huge_page) std::uint32_t passed_over[1u << bucket_bits];

struct entry_at {
    std::uint32_t bucket; // none when there is no such entry
    unsigned index;
};
index_state state;

// The inverse of the top byte of zlib's table.
std::uint8_t inverse_top[256];

std::uint32_t ring_at(std::uint64_t position)
{
    return static_cast<std::uint32_t>(position) & ring_mask;
}

// A 64-bit product in reflected order (bit 63 holds x^0) reduced to 32 bits: the
// low half is its x^32..x^63 part, which four zero-byte table steps reduce.
std::uint32_t reduce(std::uint64_t wide)
{
    const auto high = static_cast<std::uint32_t>(wide >> 32);
    const auto low = static_cast<std::uint32_t>(wide);
    return high ^ crc_rows[3][low & 0xffu] ^ crc_rows[2][(low >> 8) & 0xffu] ^
           crc_rows[1][(low >> 16) & 0xffu] ^ crc_rows[0][low >> 24];
}

// r·x^(−8): undoes one zero-byte table step, whose top byte names the table entry.
std::uint32_t divide_by_x8(std::uint32_t r)
{
    const std::uint8_t entry = inverse_top[r >> 24];
    return ((r ^ crc_rows[0][entry]) << 8) | entry;
}

std::uint32_t home_bucket(std::uint32_t value)
{
    return static_cast<std::uint32_t>((value * state.hash_multiplier + state.hash_addend) >>
                                      (64 - bucket_bits));
}

// The entry of value, found from its home bucket.
entry_at find_entry(std::uint32_t value, std::uint32_t home)
{
    for (std::uint32_t b = home;; b = (b + 1) & bucket_mask) {
        const bucket &k = buckets[b];
        for (unsigned i = 0; i < bucket_size; ++i) {
            if (k.value[i] == value && k.newest[i] != none)
                return {b, i};
        }
        if (passed_over[b] == 0)
            return {none, 0};
    }
}

// Hashes a position whose G value and home bucket are in the ring.
void insert(std::uint64_t position)
{
    const std::uint32_t index = ring_at(position);
    const std::uint32_t value = ring_value[index];
    const entry_at found = find_entry(value, ring_home[index]);
    if (found.bucket != none) {
        std::uint32_t &newest = buckets[found.bucket].newest[found.index];
        ring_next[index] = ring_next[newest];
        ring_next[newest] = index;
        newest = index;
        return;
    }
    for (std::uint32_t b = ring_home[index];; b = (b + 1) & bucket_mask) {
        bucket &k = buckets[b];
        for (unsigned i = 0; i < bucket_size; ++i) {
            if (k.newest[i] == none) {
                k.value[i] = value;
                k.newest[i] = index;
                ring_next[index] = index;
                return;
            }
        }
        ++passed_over[b];
    }
}

// Positions leave in ascending order, so each is the oldest of its value.
void evict(std::uint64_t position)
{
    const std::uint32_t index = ring_at(position);
    const std::uint32_t home = ring_home[index];
    const entry_at found = find_entry(ring_value[index], home);
    std::uint32_t &newest = buckets[found.bucket].newest[found.index];
    if (newest != index) {
        ring_next[newest] = ring_next[index];
        return;
    }
    newest = none;
    for (std::uint32_t b = home; b != found.bucket; b = (b + 1) & bucket_mask)
        --passed_over[b];
}

// Drops every position before `position`: from the hash, or before it got there.
void evict_before(std::uint64_t position)
{
    for (; state.hashed_from < position && state.hashed_from <= state.hashed_to;
         ++state.hashed_from) {
        const std::uint64_t ahead = state.hashed_from + prefetch_distance;
        if (ahead <= state.hashed_to)
            __builtin_prefetch(&buckets[ring_home[ring_at(ahead)]], 1);
        evict(state.hashed_from);
    }
    if (state.hashed_from < position) {
        state.hashed_from = position;
        state.hashed_to = std::max(state.hashed_to, std::min(position - 1, state.frontier));
    }
}

// Hashes waiting positions until no more than `waiting` of them are left.
void hash_waiting(std::uint64_t waiting)
{
    while (state.hashed_to + waiting < state.frontier) {
        ++state.hashed_to;
        if (state.hashed_to >= state.hashed_from)
            insert(state.hashed_to);
    }
}

// x^(−8n) in reflected order, by squaring.
std::uint32_t power_of_inverse_x8(std::uint64_t n)
{
    std::uint32_t result = one;
    for (std::uint32_t square = inverse_x8; n != 0; n >>= 1) {
        if ((n & 1u) != 0)
            result = state.multiply(result, square);
        square = state.multiply(square, square);
    }
    return result;
}

// A new index whose base is the chunk's type: R = 0 and x^0 there. No chunk asks
// about a position before this chunk's first candidate, so the registers jump to
// the position before it with one CRC over the declared data, instead of a step,
// a product and a hash entry for each of its bytes.
void restart(const unsigned char *bytes, std::uint64_t origin, std::uint64_t type_at,
             std::uint64_t first)
{
    if (state.active)
        evict_before(state.frontier + 1);
    if (!state.buckets_ready) {
        // Asked for before the tables are first touched; a kernel that declines
        // leaves them in small pages.
        for (const auto &[table, size] :
             {std::pair<void *, std::size_t>{ring_register, sizeof ring_register},
              {ring_power, sizeof ring_power},
              {ring_value, sizeof ring_value},
              {ring_home, sizeof ring_home},
              {ring_next, sizeof ring_next},
              {buckets, sizeof buckets},
              {passed_over, sizeof passed_over}})
            madvise(table, size, MADV_HUGEPAGE);
        for (bucket &k : buckets) {
            for (std::uint32_t &newest : k.newest)
                newest = none;
        }
        state.buckets_ready = true;
    }
    state.active = true;
    ring_register[ring_at(type_at)] = 0;
    ring_power[ring_at(type_at)] = one;
    // The first candidate lies at least 4 bytes after the type, and less than a ring on.
    const std::uint64_t before_first = first - 1;
    ring_register[ring_at(before_first)] = ~static_cast<std::uint32_t>(
        libdeflate_crc32(0xffffffffu, bytes + (type_at - origin), before_first - type_at));
    ring_power[ring_at(before_first)] = power_of_inverse_x8(before_first - type_at);
    state.frontier = before_first;
    state.hashed_from = first; // nothing hashed yet
    state.hashed_to = before_first;
}

// Steps the registers from the frontier to `last` and stops at the first
// position from `first` on whose G is `wanted`. Each position is hashed a little
// after its G is known, once its bucket has been fetched.
template <std::uint32_t (*multiply)(std::uint32_t, std::uint32_t)>
std::uint64_t extend_with(const unsigned char *bytes, std::uint64_t origin, std::uint64_t first,
                          std::uint64_t last, std::uint32_t wanted)
{
    std::uint64_t position = state.frontier;
    std::uint32_t reg = ring_register[ring_at(position)];
    std::uint32_t power = ring_power[ring_at(position)];
    while (position < last) {
        reg = crc_rows[0][(reg ^ bytes[position - origin]) & 0xffu] ^ (reg >> 8);
        power = divide_by_x8(power);
        ++position;
        const std::uint32_t index = ring_at(position);
        ring_register[index] = reg;
        ring_power[index] = power;
        const std::uint32_t value = multiply(reg ^ ~load_be32(bytes + (position - origin)), power);
        ring_value[index] = value;
        ring_home[index] = home_bucket(value);
        __builtin_prefetch(&buckets[ring_home[index]], 1);
        state.frontier = position;
        hash_waiting(prefetch_distance);
        if (value == wanted && position >= first)
            return position;
    }
    return no_match;
}

// The loop above with the multiply for this processor inlined into it.
__attribute__((flatten)) std::uint64_t extend_portable(const unsigned char *bytes,
                                                       std::uint64_t origin, std::uint64_t first,
                                                       std::uint64_t last, std::uint32_t wanted)
{
    return extend_with<crc_multiply_portable>(bytes, origin, first, last, wanted);
}

__attribute__((target("pclmul"), flatten)) std::uint64_t
extend_pclmul(const unsigned char *bytes, std::uint64_t origin, std::uint64_t first,
              std::uint64_t last, std::uint32_t wanted)
{
    return extend_with<crc_multiply_pclmul>(bytes, origin, first, last, wanted);
}

void build_tables()
{
    const z_crc_t *zlib_table = get_crc_table();
    for (int i = 0; i < 256; ++i)
        crc_rows[0][i] = static_cast<std::uint32_t>(zlib_table[i]);
    for (int k = 1; k < 4; ++k) {
        for (int i = 0; i < 256; ++i)
            crc_rows[k][i] = (crc_rows[k - 1][i] >> 8) ^ crc_rows[0][crc_rows[k - 1][i] & 0xffu];
    }
    // The top bytes of the CRC-32 table are all different, so this inverts them.
    for (int i = 0; i < 256; ++i)
        inverse_top[crc_rows[0][i] >> 24] = static_cast<std::uint8_t>(i);
}

// The hash is keyed per run, so crafted input cannot aim its values at one cluster.
void choose_hash_key()
{
    std::uint64_t key[2] = {};
    if (getrandom(key, sizeof key, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof key)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        key[0] = static_cast<std::uint64_t>(now.tv_nsec) * 0x9e3779b97f4a7c15u ^
                 reinterpret_cast<std::uintptr_t>(&now);
        key[1] = static_cast<std::uint64_t>(now.tv_sec) * 0xc2b2ae3d27d4eb4fu;
    }
    state.hash_multiplier = key[0] | 1u;
    state.hash_addend = key[1];
}

} // namespace

std::uint32_t crc_rows[4][256];

std::uint32_t crc_multiply_portable(std::uint32_t a, std::uint32_t b)
{
    std::uint64_t product = 0;
    for (int bit = 0; bit < 32; ++bit)
        product ^= (std::uint64_t{a} << bit) & (0 - std::uint64_t{(b >> bit) & 1u});
    // The carry-less product of two reflected values holds x^0 in bit 62.
    return reduce(product << 1);
}

__attribute__((target("pclmul"))) std::uint32_t crc_multiply_pclmul(std::uint32_t a,
                                                                    std::uint32_t b)
{
    const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(a)),
                                                 _mm_cvtsi32_si128(static_cast<int>(b)), 0);
    return reduce(static_cast<std::uint64_t>(_mm_cvtsi128_si64(product)) << 1);
}

bool crc_have_pclmul()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul");
}

void crc_index_start()
{
    build_tables();
    if (state.active)
        evict_before(state.frontier + 1);
    state.active = false;
    const bool pclmul = crc_have_pclmul();
    state.multiply = pclmul ? crc_multiply_pclmul : crc_multiply_portable;
    state.extend = pclmul ? extend_pclmul : extend_portable;
    choose_hash_key();
}

std::size_t crc_index_size()
{
    std::size_t size = 0;
    for (const bucket &k : buckets) {
        for (const std::uint32_t newest : k.newest) {
            if (state.buckets_ready && newest != none)
                ++size;
        }
    }
    return size;
}

bool crc_index_covers(std::uint64_t type_at)
{
    return state.active && type_at <= state.frontier && type_at + ring_mask > state.frontier;
}

std::uint64_t crc_index_search(const unsigned char *bytes, std::uint64_t origin,
                               std::uint64_t type_at, std::uint64_t first, std::uint64_t from,
                               std::uint64_t last)
{
    if (!crc_index_covers(type_at))
        restart(bytes, origin, type_at, first);
    const std::uint32_t at = ring_at(type_at);
    const std::uint32_t wanted = state.multiply(~ring_register[at], ring_power[at]);
    evict_before(first);
    // The hash holds the earliest positions, those still waiting come after them.
    const entry_at found = find_entry(wanted, home_bucket(wanted));
    if (found.bucket != none) {
        // The positions with this value form a ring in ascending order, in which
        // the newest is followed by the oldest. A search that goes on from a match
        // takes the one after it: the match is hashed, or still waiting after
        // every hashed one.
        const std::uint32_t newest = buckets[found.bucket].newest[found.index];
        std::uint32_t next = ring_next[newest];
        if (from > first) {
            const std::uint64_t match = from - 1;
            next = match > state.hashed_to || ring_at(match) == newest ? none
                                                                       : ring_next[ring_at(match)];
        }
        // Hashed positions lie in [first, frontier]: less than a ring apart.
        const std::uint64_t position = first + ((next - ring_at(first)) & ring_mask);
        if (next != none && position <= last)
            return position;
    }
    for (std::uint64_t position = std::max(from, state.hashed_to + 1);
         position <= state.frontier && position <= last; ++position) {
        if (ring_value[ring_at(position)] == wanted)
            return position;
    }
    if (state.frontier >= last)
        return no_match;
    return state.extend(bytes, origin, from, last, wanted);
}

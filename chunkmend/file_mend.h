// Repairing PNG files in place: one scan of the file decides each iTXt chunk's
// fate, and each length found is written over the old one as it is decided.
#pragma once

#include "itxt_mend.h"

#include <cstdint>

enum class file_outcome {
    unchanged, // nothing to repair: the file was not opened for writing
    repaired,  // lengths written and synced (or, when only checking, to repair)
    failed,    // reported on standard error
};

struct file_report {
    file_outcome outcome;
    std::uint64_t repaired; // iTXt chunks whose length changed
    // Damage left as it is: iTXt chunks that no length can mend, by cause, and
    // a file that ends before its IEND chunk.
    std::uint64_t unmatched;  // no length matches the CRC
    std::uint64_t over_limit; // declared over the limit, with a CRC that does not match
    std::uint64_t cut_off;    // the file ends inside the chunk
    bool cut_short;
};

// Without -v, a file (or the stream) tells its first told_unmendable chunks that
// no repair can mend, a line each, and then one line that counts the rest: a
// crafted file cannot flood a log. With -v every chunk's fate is told.
inline constexpr std::uint64_t told_unmendable = 10;

struct fate_teller {
    const char *name; // the file's, or "-"
    bool verbose;
    std::uint64_t told;   // unmendable chunks told, without verbose
    std::uint64_t untold; // and those counted only
};

void tell_fate(fate_teller &teller, const itxt_fate &fate, bool written = true);
// "NAME: ... and N more iTXt chunks that no repair can mend", where there are.
void tell_untold(const fate_teller &teller);

// Tells that the file (or "-", the stream) ends before its IEND chunk.
void tell_cut_short(const char *name);

// Counts a chunk that no repair can mend by its cause.
void count_damage(file_report &report, const itxt_fate &fate);

// Whether the file (or stream) still holds damage that no repair can mend.
bool holds_damage(const file_report &report);

// Mends the file at path where it is: only the 4-byte length fields of repaired
// iTXt chunks change (close ones are written together, with the bytes between
// as they were), so the inode, size, owner, mode, extended attributes,
// hard links and the bytes after IEND all stay. With check_only nothing is
// written. Each iTXt chunk that no repair can mend, and a file that ends before
// its IEND chunk, is told on standard error; with verbose every iTXt chunk's fate
// is. Failures are reported on standard error as "chunkmend: PATH: cause".
file_report mend_file(const char *path, bool check_only, bool verbose);

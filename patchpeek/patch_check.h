// patchpeek --check: whether a patch file is whole and its blocks hold what its
// header says. Silent about a sound file; one line per problem otherwise.
#pragma once

#include "block_decoding.h"

#include <cstdio>

inline constexpr int check_sound = 0;
inline constexpr int check_problem = 1; // a problem was found and told
inline constexpr int check_trouble = 2; // the file could not be opened or read

#include <cstdint>

// The old file that patches are to be applied to, when one is named: its path
// and length.
struct old_file {
    const char *path;
    std::uint64_t size;
};

// Checks the patch file at path ("-": standard input) and prints each problem to
// out as "PATH: problem". Reads the header, the file's length and the first bytes
// of each block; input that cannot seek is read through once. With old, a patch
// made for an old file of another length is a problem. With decode, each block
// declared bzip2, gzip or xz that starts with its format's magic is decoded
// through it to its end, and what that tells is a problem too. Returns one of the
// statuses above.
int check_patch_file(const char *path, const old_file *old, block_decoder decode, std::FILE *out);

// The length of the file at path, read through where it cannot be told; false
// after "PATH: cannot be opened: ..." or "PATH: read error: ..." on out.
bool measure_old_file(const char *path, std::uint64_t &size, std::FILE *out);

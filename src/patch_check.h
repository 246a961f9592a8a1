// patchpeek --check: whether a patch file is whole and its blocks hold what its
// header says. Silent about a sound file; one line per problem otherwise.
#pragma once

#include <cstdio>

inline constexpr int check_sound = 0;
inline constexpr int check_problem = 1; // a problem was found and told
inline constexpr int check_trouble = 2; // the file could not be opened or read

// Checks the patch file at path and prints each problem to out as "PATH: problem".
// Reads the header, the file's length and the first bytes of each block; input
// that cannot seek is read through once. Returns one of the statuses above.
int check_patch_file(const char *path, std::FILE *out);

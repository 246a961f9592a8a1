// Printing a patch header that patch_header.h has read.
#pragma once

#include "patch_header.h"

#include <cstdint>
#include <cstdio>

// Identifies the open file by its magic and prints its header to out.
// Returns the exit status: 0, or -1 on any failure. Does not close file.
int dump_patch_file(std::FILE *file, const char *path, std::FILE *out);

// The printers return -1 when a zero-count probe could not seek, after which
// nothing more may be printed.
int print_v20_header(const v20_header &record, patch_input &file, std::FILE *out);
int print_v21_header(const v21_header &record, patch_input &file, std::FILE *out);
int print_numzeros(patch_input &file, std::uint64_t position, std::FILE *out);

// Repairing PNG files in place: one scan of the file decides each iTXt chunk's
// fate, and each length found is written over the old one as it is decided.
#pragma once

#include <cstdint>

enum class file_outcome {
    unchanged, // nothing to repair: the file was not opened for writing
    repaired,  // lengths written and synced (or, when only checking, to repair)
    failed,    // reported on standard error
};

struct file_report {
    file_outcome outcome;
    std::uint64_t repaired; // iTXt chunks whose length changed
};

// Mends the file at path where it is: only the 4-byte length fields of repaired
// iTXt chunks are written, so the inode, size, owner, mode, extended attributes,
// hard links and the bytes after IEND all stay. With check_only nothing is
// written; with verbose each iTXt chunk's fate goes to standard error. Failures
// are reported on standard error as "chunkmend: PATH: cause".
file_report mend_file(const char *path, bool check_only, bool verbose);

// Repairing PNG files in place: the file is mended by the filter's routine and
// replaced, atomically and durably, only when an iTXt length changed.
#pragma once

#include <cstdint>

enum class file_outcome {
    unchanged, // nothing to repair: the file was not written
    repaired,  // replaced (or, when only checking, would be)
    failed,    // reported on standard error; the file is as it was
};

struct file_report {
    file_outcome outcome;
    std::uint64_t repaired; // iTXt chunks whose length changed
};

// Mends the file at path, keeping every byte (those after IEND too) but the
// repaired length fields. With check_only nothing is written. Failures are
// reported on standard error as "chunkmend: PATH: cause".
file_report mend_file(const char *path, bool check_only);

// Removes a temporary file that a signal would leave behind; called from
// signal handlers, so it only calls unlink.
void remove_temporary_file();

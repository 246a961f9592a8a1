// chunkmend: PNG on standard input, the same PNG with repaired iTXt lengths on
// standard output. Silent on success; a read or write error gets one line on
// standard error and status 1.
#include "itxt_mend.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int report(const char *what, int error)
{
    std::fprintf(stderr, "chunkmend: %s: %s\n", what, std::strerror(error));
    return 1;
}

} // namespace

int main()
{
    mend_result result = mend_stream(stdin, stdout);
    // Standard output is closed once, here. The stream was flushed, so closing
    // loses nothing when the descriptor was never open (EBADF), as with gnulib.
    errno = 0;
    if (std::fclose(stdout) != 0 && errno != EBADF && result.outcome != mend_outcome::write_error)
        result = {mend_outcome::write_error, errno != 0 ? errno : EIO, result.repaired};
    if (result.outcome == mend_outcome::write_error)
        return report("write error", result.error);
    if (result.outcome == mend_outcome::read_error)
        return report("read error", result.error);
    return 0;
}

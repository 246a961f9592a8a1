// patchpeek FILE: prints the header of a bsdiff-family patch file; patchpeek
// --check FILE... tells whether each file is whole.
#include "patch_check.h"
#include "patch_dump.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdio_ext.h>
#include <unistd.h>

namespace {

[[noreturn]] void print_usage(const char *program_name, int status)
{
    std::printf("Usage: %s FILE\n\n", program_name);
    std::puts("Dumps header information from the bsdiff FILE.");
    std::exit(status);
}

// Every exit passes here: output that could not be written, or flushed now, is a
// failure. A descriptor that was never open loses nothing when nothing is pending.
void close_stdout()
{
    const bool failed_before = std::ferror(stdout) != 0;
    const bool pending = __fpending(stdout) != 0;
    errno = 0;
    const bool close_failed = std::fclose(stdout) != 0;
    const int error = errno;
    if (failed_before || (close_failed && (pending || error != EBADF))) {
        if (close_failed && error != 0) {
            std::fprintf(stderr, "patchpeek: write error: %s\n", std::strerror(error));
        } else {
            std::fputs("patchpeek: write error\n", stderr);
        }
        _exit(255);
    }
}

// patchpeek --check FILE...: the worst status of the files, each checked
// whatever came before (0 sound, 1 a problem found, 2 trouble), as cmp's.
int check_files(const char *program_name, int count, char **paths)
{
    if (count == 0) {
        std::printf("Usage: %s --check FILE...\n\n", program_name);
        std::puts(
            "Checks that each bsdiff FILE is whole and its blocks hold what its header says.");
        return check_trouble;
    }
    int status = check_sound;
    for (int i = 0; i < count; ++i)
        status = std::max(status, check_patch_file(paths[i], stdout));
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    std::atexit(close_stdout);
    // A caller may start us with no name at all (the kernel then passes "").
    const char *program_name = argc > 0 && argv[0] && *argv[0] ? argv[0] : "patchpeek";
    if (argc < 2)
        print_usage(program_name, -1);

    const char *path = argv[1];
    // Asked for, the usage text is a success; a file by these names is reached as ./-h.
    if (std::strcmp(path, "-h") == 0 || std::strcmp(path, "--help") == 0)
        print_usage(program_name, 0);
    if (std::strcmp(path, "--check") == 0)
        return check_files(program_name, argc - 2, argv + 2);
    if (std::strcmp(path, "--version") == 0) {
        std::puts("patchpeek " PEEKTOOLS_VERSION);
        return 0;
    }
    // A FIFO waits for its writer here, as with any reader.
    std::FILE *file = std::fopen(path, "re");
    if (!file) {
        std::printf("Error opening file %s\n", path);
        print_usage(program_name, -1);
    }
    const int status = dump_patch_file(file, path, stdout);
    std::fclose(file);
    return status;
}

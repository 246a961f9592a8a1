// patchpeek FILE: prints the header of a bsdiff-family patch file.
#include "patch_dump.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

[[noreturn]] void print_usage(const char *program_name)
{
    std::printf("Usage: %s FILE\n\n", program_name);
    std::puts("Dumps header information from the bsdiff FILE.");
    std::exit(-1);
}

// Opens without blocking so that a FIFO with no writer reads as empty instead
// of hanging the open; reads then block as usual.
std::FILE *open_for_reading(const char *path)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    const int flags = fcntl(fd, F_GETFL);
    std::FILE *file = nullptr;
    if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        file = fdopen(fd, "r");
    if (!file)
        close(fd);
    return file;
}

} // namespace

int main(int argc, char **argv)
{
    // A caller may start us with no name at all (the kernel then passes "").
    const char *program_name = argc > 0 && argv[0] && *argv[0] ? argv[0] : "patchpeek";
    if (argc < 2)
        print_usage(program_name);

    const char *path = argv[1];
    std::FILE *file = open_for_reading(path);
    if (!file) {
        std::printf("Error opening file %s\n", path);
        print_usage(program_name);
    }
    const int status = dump_patch_file(file, path, stdout);
    std::fclose(file);
    return status;
}

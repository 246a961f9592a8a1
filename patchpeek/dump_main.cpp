// patchpeek FILE: prints the header of a bsdiff-family patch file; patchpeek
// --check [--decode] [--old OLDFILE] FILE... tells whether each file is whole (its
// compressed blocks sound to their ends, and made for OLDFILE).
#include "decoder_module.h"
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

[[noreturn]] void print_help(const char *program_name)
{
    std::printf("Usage: %s [--] FILE\n"
                "  or:  %s --check [--decode] [--old OLDFILE] [--] [FILE]...\n",
                program_name, program_name);
    std::fputs("Print the header of a bsdiff-family patch FILE, or check that each patch FILE is\n"
               "whole and its blocks hold what its header says.\n"
               "\n"
               "A FILE of - is standard input; --check with no FILE reads standard input when it\n"
               "is not a terminal. A file named - is reached as ./-.\n"
               "\n"
               "  --check        tell what is wrong with each FILE, one line per problem; say\n"
               "                 nothing of a sound one. It reads the header, the length and\n"
               "                 the first bytes of each block\n"
               "  --decode       with --check: also decode each bzip2, gzip or xz block to its\n"
               "                 end, with its format's own checks (as bzip2 -t, gzip -t, xz -t)\n"
               "  --old OLDFILE  with --check: tell each patch made for an old file of another\n"
               "                 length than OLDFILE's\n"
               "  -h, --help     show this help and exit\n"
               "      --version  show the version and exit\n"
               "  --             end the options\n"
               "\n"
               "Exit status: 0 the header was shown; 255 it could not be (no FILE, a file that\n"
               "cannot be opened, shorter than a magic or of an unknown one, a header cut short).\n"
               "With --check: 0 every FILE sound, 1 a problem found, 2 trouble (a file or OLDFILE\n"
               "that cannot be read, decoders that cannot be loaded or get memory, a usage\n"
               "error).\n",
               stdout);
    std::exit(0);
}

int check_usage(const char *program_name)
{
    std::printf("Usage: %s --check [--decode] [--old OLDFILE] [--] [FILE]...\n\n", program_name);
    std::puts("Checks that each bsdiff FILE is whole and its blocks hold what its header says.");
    return check_trouble;
}

// patchpeek --check [--decode] [--old OLDFILE] [--] [FILE]...: the worst status of the files,
// each checked whatever came before (0 sound, 1 a problem found, 2 trouble), as
// cmp's.
int check_files(const char *program_name, int count, char **arguments)
{
    const char *old_path = nullptr;
    bool decode = false;
    // The FILEs are gathered, in their order, at the start of arguments.
    int path_count = 0;
    bool options_done = false;
    for (int i = 0; i < count; ++i) {
        char *argument = arguments[i];
        if (options_done || argument[0] != '-' || argument[1] == '\0') {
            arguments[path_count++] = argument;
        } else if (std::strcmp(argument, "--") == 0) {
            options_done = true;
        } else if (std::strcmp(argument, "--decode") == 0) {
            decode = true;
        } else if (std::strcmp(argument, "--old") == 0 && i + 1 < count) {
            old_path = arguments[++i];
        } else if (std::strncmp(argument, "--old=", 6) == 0) {
            old_path = argument + 6;
        } else {
            std::printf("%s: %s '%s'\n", program_name,
                        std::strcmp(argument, "--old") == 0 ? "option needs an argument"
                                                            : "unrecognized option",
                        argument);
            return check_usage(program_name);
        }
    }
    if (path_count == 0 && isatty(STDIN_FILENO))
        return check_usage(program_name);
    old_file old{old_path, 0};
    if (old_path && !measure_old_file(old_path, old.size, stdout))
        return check_trouble;
    const block_decoder decoder = decode ? load_decoders(stdout) : nullptr;
    if (decode && !decoder)
        return check_trouble;
    if (path_count == 0)
        return check_patch_file("-", old_path ? &old : nullptr, decoder, stdout);
    int status = check_sound;
    for (int i = 0; i < path_count; ++i) {
        status = std::max(
            status, check_patch_file(arguments[i], old_path ? &old : nullptr, decoder, stdout));
    }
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
    // A file by these names is reached as ./-h, or after --.
    if (std::strcmp(path, "-h") == 0 || std::strcmp(path, "--help") == 0)
        print_help(program_name);
    if (std::strcmp(path, "--check") == 0)
        return check_files(program_name, argc - 2, argv + 2);
    if (std::strcmp(path, "--version") == 0) {
        std::puts("patchpeek " PEEKTOOLS_VERSION);
        return 0;
    }
    if (std::strcmp(path, "--") == 0) {
        if (argc < 3)
            print_usage(program_name, -1);
        path = argv[2];
    }
    // Standard input is read as it comes, forward where it is a pipe.
    if (std::strcmp(path, "-") == 0)
        return dump_patch_file(stdin, path, stdout);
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

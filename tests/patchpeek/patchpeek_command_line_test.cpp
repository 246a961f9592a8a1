// patchpeek's command line: usage, options, and the files, fifos and pipes it reads.
#include "patchpeek_rows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace fixtures;
using namespace patchpeek_rows;

const char usage_text[] = "Usage: @ FILE\n\nDumps header information from the bsdiff FILE.\n";

TEST(PatchpeekCommandLine, NoArgumentPrintsUsage)
{
    const program_result result = run_args({PATCHPEEK_PATH});
    EXPECT_EQ(result.out, with_path(usage_text, PATCHPEEK_PATH));
    EXPECT_EQ(result.exit_status, 255);
}

// The help names every form and option; the usage without an argument stays as it is.
TEST(PatchpeekCommandLine, HelpAndVersionSucceed)
{
    for (const char *help : {"--help", "-h"}) {
        const program_result result = run_args({PATCHPEEK_PATH, help});
        EXPECT_EQ(result.out.rfind(
                      with_path("Usage: @ [--] FILE\n"
                                "  or:  @ --check [--decode] [--old OLDFILE] [--] [FILE]...\n",
                                PATCHPEEK_PATH),
                      0),
                  0u)
            << result.out;
        for (const char *line :
             {"  --check        ", "  --decode       ", "  --old OLDFILE  ", "      --version  ",
              "A FILE of - is standard input", "With --check: 0 every FILE"})
            EXPECT_NE(result.out.find(line), std::string::npos) << line;
        EXPECT_EQ(result.exit_status, 0) << help;
    }
    program_result result = run_args({PATCHPEEK_PATH, "--version"});
    EXPECT_EQ(result.out, "patchpeek " PEEKTOOLS_VERSION "\n");
    EXPECT_EQ(result.exit_status, 0);
}

TEST(PatchpeekCommandLine, MissingFilePrintsErrorThenUsage)
{
    program_run run;
    run.args = {PATCHPEEK_PATH, "/nonexistent/x.patch"};
    run.argv0 = "patchpeek";
    const program_result result = run_program(run);
    EXPECT_EQ(result.out,
              "Error opening file /nonexistent/x.patch\n" + with_path(usage_text, "patchpeek"));
    EXPECT_EQ(result.exit_status, 255);
}

// "--" ends the options: a file named like one is read after it.
TEST(PatchpeekCommandLine, DashDashEndsTheOptions)
{
    scratch_dir dir;
    write_file(dir.file("-h"), "DIR_V20U" + std::string(59, '\0'));
    program_run run;
    run.args = {PATCHPEEK_PATH, "--", "-h"};
    run.working_dir = dir.path.c_str();
    program_result result = run_program(run);
    EXPECT_EQ(result.out, "Magic:\tDIR_V20U\nMode:\t   0\nUid:\t0\nGid:\t0\n");
    EXPECT_EQ(result.exit_status, 0);
    result = run_args({PATCHPEEK_PATH, "--"});
    EXPECT_EQ(result.out, with_path(usage_text, PATCHPEEK_PATH));
    EXPECT_EQ(result.exit_status, 255);
}

TEST(PatchpeekCommandLine, ReadsOnlyTheFirstArgument)
{
    scratch_dir dir;
    write_file(dir.file("a"), "DIR_V20U" + std::string(59, '\0'));
    const program_result result =
        run_args({PATCHPEEK_PATH, dir.file("a"), "/nonexistent", "--help"});
    EXPECT_EQ(result.out, "Magic:\tDIR_V20U\nMode:\t   0\nUid:\t0\nGid:\t0\n");
    EXPECT_EQ(result.exit_status, 0);
}

TEST(PatchpeekCommandLine, DirectoryReadsAsShort)
{
    scratch_dir dir;
    const program_result result = run_args({PATCHPEEK_PATH, dir.path});
    EXPECT_EQ(result.out, "Magic: unknown (short)\n");
    EXPECT_EQ(result.exit_status, 255);
}

// A FIFO waits for its writer, as with any reader, and is read from its first byte.
TEST(PatchpeekCommandLine, FifoWaitsForItsWriter)
{
    scratch_dir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string header = v21_bytes({});
    std::atomic<bool> finished = false;
    bool written = false;
    // The writer comes 300 ms late. It opens without blocking, and tries again while
    // there is no reader yet (a slow start under valgrind), so it can never hang.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int fd = -1;
        while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && !finished)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (fd < 0)
            return;
        written = write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size());
        close(fd);
    });
    const program_result result = run_args({PATCHPEEK_PATH, fifo});
    finished = true;
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(result.out, std::string("Magic: BSDIFF4V (v2.1)\n") + v21_default_lines);
    EXPECT_EQ(result.exit_status, 0);
}

TEST(PatchpeekCommandLine, PipeIsReadFromItsFirstByte)
{
    program_run run;
    run.args = {PATCHPEEK_PATH, "/dev/stdin"};
    run.stdin_pipe = true;
    run.input = v21_bytes({});
    program_result result = run_program(run);
    EXPECT_EQ(result.out, std::string("Magic: BSDIFF4V (v2.1)\n") + v21_default_lines);
    EXPECT_EQ(result.exit_status, 0);

    // A zero-count probe cannot seek in a pipe.
    run.input = v21_bytes(v21_fields{.encoding = 1u | diff_zeros});
    result = run_program(run);
    EXPECT_EQ(lines_of(result.out).back(), "     numzeros:   error seeking");
    EXPECT_EQ(result.exit_status, 255);
}

// Zero counts ahead of what was read are reached through a pipe by reading
// forward to them, in both layouts.
TEST(PatchpeekCommandLine, PipeReadsForwardToZeroCounts)
{
    const std::string v20 = with_count_at(
        with_count_at(v20_bytes(v20_fields{.encoding = 1u | diff_zeros | extra_zeros}), 77, 4096),
        97, 7);
    const std::string v21 =
        with_count_at(v21_bytes(v21_fields{.encoding = 1u | diff_zeros | extra_none}), 42, 4096);
    // The diff block's zero count lies one byte past the header read.
    const std::string one_byte_past = with_count_at(
        v20_bytes(v20_fields{
            .first_block_offset = 68, .cblock_len = 0, .encoding = 1u | diff_zeros | extra_none}),
        68, 4096);
    for (const std::string &input : {v20, v21, one_byte_past}) {
        program_run run;
        run.args = {PATCHPEEK_PATH, "-"};
        run.stdin_pipe = true;
        run.input = input + std::string(30, 'e');
        const program_result piped = run_program(run);
        EXPECT_EQ(piped.out, peek(run.input).out);
        EXPECT_NE(piped.out.find("     numzeros:         4096\n"), std::string::npos) << piped.out;
        EXPECT_EQ(piped.exit_status, 0);
    }
    // A zero count behind what was read cannot be reached again.
    program_run behind;
    behind.args = {PATCHPEEK_PATH, "/dev/stdin"};
    behind.stdin_pipe = true;
    behind.input = v21_bytes(v21_fields{
                       .first_block_offset = 0, .cblock_len = 0, .encoding = 1u | diff_zeros}) +
                   std::string(60, 'x');
    const program_result result = run_program(behind);
    EXPECT_EQ(lines_of(result.out).back(), "     numzeros:   error seeking");
    EXPECT_EQ(result.exit_status, 255);
}

TEST(PatchpeekCommandLine, UnreadableFileCannotBeOpened)
{
    scratch_dir dir;
    const std::string path = dir.file("secret.patch");
    write_file(path, v20_bytes({}));
    chmod(path.c_str(), 0);
    std::vector<std::string> args = {PATCHPEEK_PATH, path};
    if (geteuid() == 0) // root reads anything: drop to nobody for this run
        args.insert(args.begin(),
                    {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    const program_result result = run_args(args);
    EXPECT_EQ(result.out,
              "Error opening file " + path + "\n" + with_path(usage_text, PATCHPEEK_PATH));
    EXPECT_EQ(result.exit_status, 255);
}

} // namespace

// patchpeek: record kinds, messages, statuses and zero-count probes, checked by
// running the program on headers built here from named fields.
#include "patch_header.h"
#include "fixtures.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace fixtures;

// Places an 8-byte zero count at a block's position, growing the file to reach it.
std::string with_count_at(std::string file, std::size_t position, std::uint64_t count)
{
    if (file.size() < position)
        file.resize(position, '\x77');
    std::string word;
    put_le(word, count, 8);
    file.replace(position, std::min<std::size_t>(8, file.size() - position), word);
    return file;
}

std::string with_size(std::string file, std::size_t size)
{
    file.resize(size, '\0');
    return file;
}

v20_fields v20_with(void (*change)(v20_fields &))
{
    v20_fields f;
    change(f);
    return f;
}

program_result peek(const std::string &content, std::string *path_out = nullptr)
{
    static int serial = 0;
    static scratch_dir dir;
    const std::string path = dir.file("case" + std::to_string(++serial) + ".patch");
    write_file(path, content);
    if (path_out)
        *path_out = path;
    return run_args({PATCHPEEK_PATH, path});
}

struct output_case {
    const char *name;
    std::string file;
    std::string expected;
    int status;
};

const char v20_default_lines[] = "First block offset:\t 67\n"
                                 "Cblock length:           10\n"
                                 "     encoding:         none\n"
                                 "Dblock length:           20\n"
                                 "     encoding:         none\n"
                                 "Eblock length:           30\n"
                                 "     encoding:         none\n"
                                 "Old file length:       1000\n"
                                 "New file length:       1100\n"
                                 "Mtime:\t(not set, as expected)\n"
                                 "Mode:\t 644\n"
                                 "Uid:\t1000\n"
                                 "Gid:\t100\n";

const char v21_default_lines[] = "First block offset:\t 32\n"
                                 "Cblock length:           10\n"
                                 "     encoding:         none\n"
                                 "Dblock length:           20\n"
                                 "     encoding:         none\n"
                                 "Eblock length:           30\n"
                                 "     encoding:         none\n"
                                 "Old file length:       1000\n"
                                 "New file length:       1100\n"
                                 "Mode:\t 644\n"
                                 "Uid:\t1000\n"
                                 "Gid:\t100\n";

// Headers of both versions printed in full, zero counts and odd owners among them.
std::vector<output_case> bsdiff_header_cases()
{
    return {
        {"v20_plain", v20_bytes({}), std::string("Magic: BSDIFF4U (v2.0)\n") + v20_default_lines,
         0},
        {"v21_plain", v21_bytes({}), std::string("Magic: BSDIFF4V (v2.1)\n") + v21_default_lines,
         0},
        {"v20_zero_counts_and_owner",
         with_count_at(with_count_at(v20_bytes(v20_with([](v20_fields &f) {
                                         f.encoding = control_gzip | diff_zeros | extra_zeros;
                                         f.mtime = 86400 * 365;
                                         f.mode = 0xffffffffu;
                                         f.uid = -1;
                                         f.gid = -2;
                                     })),
                                     67 + 10, 123456789),
                       67 + 10 + 20, 0),
         "Magic: BSDIFF4U (v2.0)\n"
         "First block offset:\t 67\n"
         "Cblock length:           10\n"
         "     encoding:         gzip\n"
         "Dblock length:           20\n"
         "     encoding:        zeros\n"
         "     numzeros:    123456789\n"
         "Eblock length:           30\n"
         "     encoding:        zeros\n"
         "     numzeros:            0\n"
         "Old file length:       1000\n"
         "New file length:       1100\n"
         "Mtime:\tFri Jan  1 00:00:00 1971\n"
         " (probably means there is a bug)\n"
         "Mode:\t37777777777\n"
         "Uid:\t-1\n"
         "Gid:\t-2\n",
         0},
        {"v21_extra_zeros",
         with_count_at(v21_bytes(v21_fields{
                           .encoding = static_cast<std::uint16_t>(1u | 1u << 6 | extra_zeros)}),
                       32 + 10 + 20, 77),
         "Magic: BSDIFF4V (v2.1)\n"
         "First block offset:\t 32\n"
         "Cblock length:           10\n"
         "     encoding:         none\n"
         "Dblock length:           20\n"
         "     encoding:        bzip2\n"
         "Eblock length:           30\n"
         "     encoding:        zeros\n"
         "     numzeros:           77\n"
         "Old file length:       1000\n"
         "New file length:       1100\n"
         "Mode:\t 644\n"
         "Uid:\t1000\n"
         "Gid:\t100\n",
         0},
    };
}

// A directory record, and FULLV20U records: whole in either layout, the magic
// alone, or cut short.
std::vector<output_case> directory_and_full_record_cases()
{
    const std::string full = "FULLV20U";
    return {
        {"directory_record", v20_bytes(v20_with([](v20_fields &f) {
             f.magic = "DIR_V20U";
             f.mode = 040755;
         })),
         "Magic:\tDIR_V20U\nMode:\t40755\nUid:\t1000\nGid:\t100\n", 0},
        {"full_record_67", v20_bytes(v20_with([](v20_fields &f) { f.magic = "FULLV20U"; })),
         std::string("Magic: FULLV20U\n") + v20_default_lines, 0},
        {"full_record_32", v21_bytes(v21_fields{.magic = "FULLV20U"}),
         std::string("Magic: FULLV20U\n") + v21_default_lines, 0},
        {"full_record_magic_only", full, "Magic: FULLV20U\n", 0},
        {"full_record_other_layout", full + std::string(60, '\0'), "Magic: FULLV20U\n", 0},
        {"full_record_67_short", with_size(full + "C", 40),
         "Magic: FULLV20U\nv2 magic, but short header (@)\n", 255},
        {"full_record_32_short", with_size(full + " ", 31),
         "Magic: FULLV20U\nv3 magic, but short header (@)\n", 255},
    };
}

// Files cut short in a header, or too short or unknown to have one.
std::vector<output_case> short_or_unknown_cases()
{
    return {
        {"v20_magic_only", "BSDIFF4U", "v2 magic, but short header (@)\n", 255},
        {"v20_one_byte_short", with_size(v20_bytes({}), 66), "v2 magic, but short header (@)\n",
         255},
        {"v21_one_byte_short", with_size(v21_bytes({}), 31), "v3 magic, but short header (@)\n",
         255},
        {"directory_record_short", with_size("DIR_V20U", 66), "v2 magic, but short header (@)\n",
         255},
        {"empty_file", "", "Magic: unknown (short)\n", 255},
        {"seven_bytes", "BSDIFF4", "Magic: unknown (short)\n", 255},
        {"unknown_magic", "BSDIFF4W" + std::string(100, '\0'), "Magic: unknown\n", 255},
        {"lowercase_magic", "bsdiff4u" + std::string(100, '\0'), "Magic: unknown\n", 255},
    };
}

std::vector<output_case> output_cases()
{
    std::vector<output_case> cases;
    for (const auto &group :
         {bsdiff_header_cases(), directory_and_full_record_cases(), short_or_unknown_cases()})
        cases.insert(cases.end(), group.begin(), group.end());
    return cases;
}

class OutputCases : public ::testing::TestWithParam<std::size_t> {};

TEST_P(OutputCases, PrintsExactOutputAndStatus)
{
    const output_case c = output_cases().at(GetParam());
    std::string path;
    const program_result result = peek(c.file, &path);
    EXPECT_EQ(result.out, with_path(c.expected, path));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, c.status);
}

std::string output_case_name(const ::testing::TestParamInfo<std::size_t> &param)
{
    return output_cases().at(param.param).name;
}

INSTANTIATE_TEST_SUITE_P(Patchpeek, OutputCases,
                         ::testing::Range<std::size_t>(0, output_cases().size()), output_case_name);

// Zero-count probes that cannot read or seek, and block positions that must not wrap.
struct probe_case {
    const char *name;
    std::string file;
    std::vector<std::string> lines; // consecutive lines of the output; the last ones on 255
    int status;
};

// A diff block past the file's end, and one whose position must not wrap at 32 bits.
std::vector<probe_case> diff_probe_cases()
{
    const std::string diff_past_end = v20_bytes(v20_with([](v20_fields &f) {
        f.encoding = 1u | diff_zeros | 1u << 10;
        f.cblock_len = 1000;
    }));
    // With 32-bit wrapping, 67 + 0xffffffff would probe offset 66, inside the header.
    const std::string wrapping_cblock = v20_bytes(v20_with([](v20_fields &f) {
        f.encoding = 1u | diff_zeros | 1u << 10;
        f.cblock_len = 0xffffffffu;
    }));
    return {
        {"diff_block_past_end",
         diff_past_end,
         {"     encoding:        zeros", "     numzeros:   error reading",
          "Eblock length:           30", "     encoding:         none",
          "Old file length:       1000", "New file length:       1100",
          "Mtime:\t(not set, as expected)", "Mode:\t 644", "Uid:\t1000", "Gid:\t100"},
         0},
        {"diff_position_does_not_wrap",
         wrapping_cblock,
         {"Cblock length:   4294967295", "     encoding:         none",
          "Dblock length:           20", "     encoding:        zeros",
          "     numzeros:   error reading", "Eblock length:           30"},
         0},
    };
}

// Extra block positions past 2^63, far past the file's end, and past 2^64.
std::vector<probe_case> extra_probe_cases()
{
    const std::string extra_past_2_63 = v20_bytes(v20_with([](v20_fields &f) {
        f.encoding = 1u | 1u << 5 | extra_zeros;
        f.dblock_len = (1ull << 63) - 67 - 10;
    }));
    const std::string extra_far_past_end = v20_bytes(v20_with([](v20_fields &f) {
        f.encoding = 1u | 1u << 5 | extra_zeros;
        f.dblock_len = 1ull << 40;
    }));
    const std::string extra_sum_overflows = v20_bytes(v20_with([](v20_fields &f) {
        f.encoding = 1u | 1u << 5 | extra_zeros;
        f.dblock_len = UINT64_MAX - 10;
    }));
    return {
        {"extra_position_at_2_63",
         extra_past_2_63,
         {"     encoding:        zeros", "     numzeros:   error seeking"},
         255},
        {"extra_position_far_past_end",
         extra_far_past_end,
         {"     encoding:        zeros", "     numzeros:   error reading",
          "Old file length:       1000"},
         0},
        {"extra_position_overflows_64_bits",
         extra_sum_overflows,
         {"Eblock length:           30", "     encoding:        zeros",
          "     numzeros:   error seeking"},
         255},
    };
}

// The 32-byte layout: a diff block past the end, an extra block past 16 bits.
std::vector<probe_case> v21_probe_cases()
{
    const std::string v21_diff_past_end = v21_bytes(v21_fields{.encoding = 1u | diff_zeros});
    // 32 + 10 + 65535 needs more than 16 bits: held in 16 it would probe offset 41.
    const std::string v21_extra_past_16_bits = with_count_at(
        v21_bytes(v21_fields{.dblock_len = 65535, .encoding = 1u | 1u << 5 | extra_zeros}),
        32 + 10 + 65535, 12345);
    return {
        {"v21_diff_block_past_end",
         v21_diff_past_end,
         {"     encoding:        zeros", "     numzeros:   error reading",
          "Eblock length:           30"},
         0},
        {"v21_extra_position_past_16_bits",
         v21_extra_past_16_bits,
         {"     encoding:        zeros", "     numzeros:        12345",
          "Old file length:       1000"},
         0},
    };
}

std::vector<probe_case> probe_cases()
{
    std::vector<probe_case> cases;
    for (const auto &group : {diff_probe_cases(), extra_probe_cases(), v21_probe_cases()})
        cases.insert(cases.end(), group.begin(), group.end());
    return cases;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

class ProbeCases : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ProbeCases, EndsWithExpectedLines)
{
    const probe_case c = probe_cases().at(GetParam());
    const program_result result = peek(c.file);
    const std::vector<std::string> lines = lines_of(result.out);
    const auto found = std::search(lines.begin(), lines.end(), c.lines.begin(), c.lines.end());
    ASSERT_NE(found, lines.end()) << result.out;
    if (c.status == 255) {
        EXPECT_EQ(found + static_cast<std::ptrdiff_t>(c.lines.size()), lines.end()) << result.out;
    }
    EXPECT_EQ(result.exit_status, c.status);
}

std::string probe_case_name(const ::testing::TestParamInfo<std::size_t> &param)
{
    return probe_cases().at(param.param).name;
}

INSTANTIATE_TEST_SUITE_P(Patchpeek, ProbeCases,
                         ::testing::Range<std::size_t>(0, probe_cases().size()), probe_case_name);

TEST(PatchpeekMtime, DateOutsideLibcRangeIsShownAsSeconds)
{
    const program_result result =
        peek(v20_bytes(v20_with([](v20_fields &f) { f.mtime = INT64_MAX; })));
    EXPECT_NE(result.out.find("\nMtime:\t9223372036854775807 (seconds since the epoch; not a "
                              "valid date)\nMode:\t 644\nUid:\t1000\nGid:\t100\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.exit_status, 0);
}

TEST(PatchpeekMtime, NegativeDateIsFormatted)
{
    const program_result result = peek(v20_bytes(v20_with([](v20_fields &f) { f.mtime = -1; })));
    EXPECT_NE(result.out.find("\nMtime:\tWed Dec 31 23:59:59 1969\n (probably means there is a "
                              "bug)\n"),
              std::string::npos)
        << result.out;
}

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

// patchpeek --check: one line per problem, naming the numbers; silent about a
// sound file. "@" stands for the file's path.
TEST(PatchpeekCheck, TellsWhatIsWrong)
{
    const std::string bzip2 = "BZh91AY&SY";
    const std::string gzip = std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
    const std::string xz = std::string("\xfd"
                                       "7zXZ\0\0\x04",
                                       8);
    const std::string zstd = "\x28\xb5\x2f\xfd";
    const auto pad = [](std::string block, std::size_t size) {
        block.resize(size, '\x55');
        return block;
    };
    constexpr std::uint16_t diff_gzip = 1u << 7;
    constexpr std::uint16_t diff_bzip2 = 1u << 6;
    constexpr std::uint16_t diff_none = 1u << 5;
    constexpr std::uint16_t control_none = 1u;
    // Blocks of 10, 20 and 30 bytes after the 67-byte header, declared bzip2, gzip, xz.
    const v20_fields compressed{.encoding = control_bzip2 | diff_gzip | extra_xz};
    const std::string blocks = pad(bzip2, 10) + pad(gzip, 20) + pad(xz, 30);
    const std::string sound_v20 = v20_bytes(compressed) + blocks;
    std::string zero_count;
    put_le(zero_count, 4096, 8);
    const std::string sound_v21 =
        v21_bytes(v21_fields{.dblock_len = 8, .encoding = control_none | diff_zeros | extra_none}) +
        std::string(10, 'c') + zero_count + std::string(30, 'e');
    v20_fields full67 = compressed;
    full67.magic = "FULLV20U";
    v21_fields full32{.magic = "FULLV20U", .encoding = control_none | diff_none | extra_none};
    v20_fields directory{.magic = "DIR_V20U", .encoding = 0};
    struct check_case {
        const char *name;
        std::string content;
        std::string out;
    };
    const check_case cases[] = {
        {"sound_v20", sound_v20, ""},
        {"sound_v21_with_a_zero_count", sound_v21, ""},
        {"sound_full_file_67", v20_bytes(full67) + blocks, ""},
        {"sound_full_file_32", v21_bytes(full32) + std::string(60, 'x'), ""},
        {"sound_directory", v20_bytes(directory), ""},
        {"empty", "", "@: empty file, not a patch\n"},
        {"web_page", "\n<!DOCTYPE html><html><body>Not Found",
         "@: a web page (HTML), not a patch\n"},
        {"web_page_of_one_tag", "<HTML", "@: a web page (HTML), not a patch\n"},
        {"text", "404 page not found\n", "@: text, not a patch: \"404 page not found\\x0a\"\n"},
        // Inside the quotes, '"' and '\' are escaped with a backslash.
        {"text_with_quotes", "say \"hi\" \\o/",
         "@: text, not a patch: \"say \\\"hi\\\" \\\\o/\"\n"},
        {"web_page_behind_a_byte_order_mark", "\xef\xbb\xbf \n<!DOCTYPE html><html>",
         "@: a web page (HTML), not a patch\n"},
        {"zip_archive", std::string("PK\x03\x04\x14\0\0\0\x08\0", 10) + "update.patch",
         "@: a zip archive, not a patch: unpack it first\n"},
        {"tar_archive",
         "././@PaxHeader" + std::string(243, '\0') + "ustar\0" + "00" + std::string(100, '\0'),
         "@: a tar archive, not a patch: unpack it first\n"},
        {"7z_archive", std::string("7z\xbc\xaf\x27\x1c\0\x04", 8),
         "@: a 7z archive, not a patch: unpack it first\n"},
        {"deb_package", "!<arch>\ndebian-binary   ",
         "@: an ar archive (a deb package is one), not a patch: unpack it first\n"},
        {"rpm_package", std::string("\xed\xab\xee\xdb\x03\0\0\x01", 8),
         "@: an rpm package, not a patch: unpack it first\n"},
        // Each archive's magic at its own length, no byte more.
        {"zip_magic_alone", "PK\x03\x04", "@: a zip archive, not a patch: unpack it first\n"},
        {"empty_zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'),
         "@: a zip archive, not a patch: unpack it first\n"},
        {"empty_zip_magic_alone", "PK\x05\x06", "@: a zip archive, not a patch: unpack it first\n"},
        {"7z_magic_alone", "7z\xbc\xaf\x27\x1c", "@: a 7z archive, not a patch: unpack it first\n"},
        {"empty_ar_archive", "!<arch>\n",
         "@: an ar archive (a deb package is one), not a patch: unpack it first\n"},
        {"rpm_magic_alone", "\xed\xab\xee\xdb",
         "@: an rpm package, not a patch: unpack it first\n"},
        {"tar_magic_at_the_end", std::string(257, '\0') + "ustar",
         "@: a tar archive, not a patch: unpack it first\n"},
        // Fewer bytes than a magic, all of them the start of ours.
        {"cut_inside_the_magic", "BSDIF",
         "@: cut short: 5 bytes, inside the 8-byte magic BSDIFF4U or BSDIFF4V\n"},
        {"cut_after_one_byte", "F", "@: cut short: 1 byte, inside the 8-byte magic FULLV20U\n"},
        {"cut_one_byte_short_of_the_magic", "DIR_V20",
         "@: cut short: 7 bytes, inside the 8-byte magic DIR_V20U\n"},
        {"unknown_magic_that_starts_like_bsdiff_4", "BSDIFF4Z" + std::string(24, '\0'),
         "@: unknown magic \"BSDIFF4Z\", not a patch\n"},
        {"gzip_wrapper", gzip + sound_v20,
         "@: a whole file compressed with gzip, not a patch: undo that first (gunzip)\n"},
        {"bzip2_wrapper", bzip2,
         "@: a whole file compressed with bzip2, not a patch: undo that first (bunzip2)\n"},
        {"xz_wrapper", xz,
         "@: a whole file compressed with xz, not a patch: undo that first (unxz)\n"},
        {"zstd_wrapper", zstd + "rest",
         "@: a whole file compressed with zstd, not a patch: undo that first (unzstd)\n"},
        {"bsdiff_4", "BSDIFF40" + std::string(24, '\0'),
         "@: a patch of bsdiff 4 (magic BSDIFF40), another program's format: not read\n"},
        {"endsley_bsdiff", "ENDSLEY/BSDIFF43" + std::string(8, '\0'),
         "@: a patch of the endsley bsdiff library (magic ENDSLEY/BSDIFF43), another program's "
         "format: not read\n"},
        {"unknown_magic",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0",
                     10),
         "@: unknown magic \"\\x7fELF\\x02\\x01\\x01\\x00\", not a patch\n"},
        {"shorter_than_a_magic", std::string("\x01\x02\"", 3),
         "@: 3 bytes (\"\\x01\\x02\\\"\"), too short for the 8-byte magic of a patch\n"},
        {"header_cut_short", v20_bytes({}).substr(0, 40),
         "@: header cut short: the file ends at byte 40, inside the 67-byte header\n"},
        {"full_file_without_its_layout_byte", "FULLV20U",
         "@: header cut short: the file ends at byte 8, before the layout byte of the full-file "
         "header\n"},
        {"full_file_with_another_layout_byte", "FULLV20U" + std::string(70, '\x05'),
         "@: the full-file header's layout byte 8 holds 5, neither 67 nor 32: its header cannot "
         "be read\n"},
        {"control_block_inside_the_header",
         v21_bytes(v21_fields{.first_block_offset = 20, .encoding = 0x0421}) + std::string(48, 'x'),
         "@: the control block starts at byte 20, inside the 32-byte header\n"},
        {"control_block_one_byte_inside_the_header",
         v21_bytes(v21_fields{.first_block_offset = 31, .encoding = 0x0421}) + std::string(59, 'x'),
         "@: the control block starts at byte 31, inside the 32-byte header\n"},
        {"control_block_right_after_the_header",
         v21_bytes(v21_fields{.first_block_offset = 32, .encoding = 0x0421}) + std::string(60, 'x'),
         ""},
        {"cut_short", sound_v20.substr(0, 100),
         "@: cut short: the blocks end at byte 127, the file ends at byte 100\n"},
        {"cut_short_by_one_byte", sound_v20.substr(0, 126),
         "@: cut short: the blocks end at byte 127, the file ends at byte 126\n"},
        {"bytes_after_the_last_block", sound_v20 + "trailing",
         "@: 8 bytes after the last block, which ends at byte 127\n"},
        {"one_byte_after_the_last_block", sound_v20 + "t",
         "@: 1 byte after the last block, which ends at byte 127\n"},
        // Its first bytes lie one byte past the 4096 read first: a pipe reads
        // forward to them.
        {"block_one_byte_past_the_first_4_kib",
         v20_bytes(v20_fields{.cblock_len = 4030, .encoding = 1u | diff_gzip | extra_none}) +
             std::string(4030, 'c') + pad(gzip, 20) + std::string(30, 'e'),
         ""},
        {"block_holds_another_format",
         v20_bytes(v20_fields{.encoding = control_bzip2 | diff_bzip2 | extra_xz}) + blocks,
         "@: the diff block is declared bzip2 but holds gzip data\n"},
        {"block_past_the_first_4_kib_holds_another_format",
         v20_bytes(
             v20_fields{.cblock_len = 5000, .encoding = control_bzip2 | diff_bzip2 | extra_xz}) +
             pad(bzip2, 5000) + pad(gzip, 20) + pad(xz, 30),
         "@: the diff block is declared bzip2 but holds gzip data\n"},
        {"block_shorter_than_its_magic",
         v21_bytes(v21_fields{.dblock_len = 1, .encoding = control_none | diff_gzip | extra_none}) +
             std::string(10, 'c') + "\x1f" + "\x8b" + std::string(29, 'e'),
         "@: the diff block is declared gzip but does not start with a gzip header\n"},
        {"block_holds_no_known_format",
         v20_bytes(compressed) + pad(bzip2, 10) + pad(gzip, 20) + std::string(30, 'x'),
         "@: the extra block is declared xz but does not start with an xz header\n"},
        {"zeros_shorter_than_the_count",
         v21_bytes(
             v21_fields{.dblock_len = 5, .encoding = control_none | diff_zeros | extra_none}) +
             std::string(45, 'z'),
         "@: the diff block is declared zeros but holds 5 bytes, short of its 8-byte zero count\n"},
        {"empty_block_declared_gzip",
         v21_bytes(v21_fields{.dblock_len = 0, .encoding = control_none | diff_gzip | extra_none}) +
             std::string(40, 'z'),
         "@: the diff block is empty but declared gzip\n"},
        {"invalid_encoding",
         v21_bytes(v21_fields{.encoding = diff_none | extra_none}) + std::string(60, 'z'),
         "@: the control block's encoding is invalid (encoding word 0x0420)\n"},
        {"two_problems", v21_bytes(v21_fields{.encoding = diff_none | extra_none}),
         "@: cut short: the blocks end at byte 92, the file ends at byte 32\n"
         "@: the control block's encoding is invalid (encoding word 0x0420)\n"},
        {"block_lengths_overflow",
         v20_bytes(v20_fields{.dblock_len = UINT64_MAX - 20, .encoding = 0x0421}),
         "@: the blocks end past byte 2^64: 10 + 18446744073709551595 + 30 bytes from byte 67 "
         "overflow\n"},
    };
    scratch_dir dir;
    std::size_t index = 0;
    for (const check_case &c : cases) {
        // Under valgrind, every third row; through a pipe, every sixth.
        const bool in_sample = runs_in_sample(index, 3);
        const bool piped_in_sample = runs_in_sample(index++, 6);
        if (!in_sample)
            continue;
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".patch");
        write_file(path, c.content);
        const program_result result = run_args({PATCHPEEK_PATH, "--check", path});
        EXPECT_EQ(result.out, with_path(c.out, path));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_status, c.out.empty() ? 0 : 1);
        // Through a pipe, read through once, the same lines.
        if (!piped_in_sample)
            continue;
        program_run piped;
        piped.args = {PATCHPEEK_PATH, "--check", "/dev/stdin"};
        piped.stdin_pipe = true;
        piped.input = c.content;
        EXPECT_EQ(run_program(piped).out, with_path(c.out, "/dev/stdin"));
    }
}

// Every file is checked; the worst status wins: 0 sound, 1 a problem, 2 trouble.
TEST(PatchpeekCheck, WorstStatusOfSeveralFiles)
{
    scratch_dir dir;
    const std::string sound = dir.file("sound.patch");
    const std::string empty = dir.file("empty.patch");
    const std::string missing = dir.file("missing.patch");
    write_file(sound, v21_bytes({}) + std::string(60, 'x'));
    write_file(empty, "");
    // A full-file record needs no old file.
    const std::string sound_full = dir.file("full.patch");
    write_file(sound_full, v21_bytes(v21_fields{.magic = "FULLV20U"}) + std::string(60, 'x'));
    const std::string sound_v20 = dir.file("v20.patch");
    write_file(sound_v20, v20_bytes({}) + std::string(60, 'x'));
    const std::string old_1000 = dir.file("old-1000");
    const std::string old_999 = dir.file("old-999");
    write_file(old_1000, std::string(1000, 'o'));
    write_file(old_999, std::string(999, 'o'));
    struct files_case {
        const char *name;
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    // What a mistaken command line of --check prints after its first line.
    const std::string check_usage =
        "Usage: " PATCHPEEK_PATH " --check [--decode] [--old OLDFILE] [--] [FILE]...\n\n"
        "Checks that each bsdiff FILE is whole and its blocks hold what its header says.\n";
    const files_case cases[] = {
        {"all_sound", {sound, sound}, "", 0},
        {"a_problem", {sound, empty, sound}, empty + ": empty file, not a patch\n", 1},
        {"trouble_wins",
         {missing, empty, dir.path},
         missing + ": cannot be opened: No such file or directory\n" + empty +
             ": empty file, not a patch\n" + dir.path + ": read error: Is a directory\n",
         2},
        // Without a FILE, standard input; "-" names it, and "--" ends the options.
        {"no_file", {}, "-: empty file, not a patch\n", 1},
        {"standard_input", {"-", sound}, "-: empty file, not a patch\n", 1},
        {"dash_dash_ends_the_options",
         {"--", "--old"},
         "--old: cannot be opened: No such file or directory\n",
         2},
        {"unknown_option",
         {"--bogus", sound},
         PATCHPEEK_PATH ": unrecognized option '--bogus'\n" + check_usage,
         2},
        // The old file's length against the one each patch was made for (1000 bytes).
        {"old_file_of_the_length_made_for", {"--old", old_1000, sound, sound_full}, "", 0},
        {"old_file_of_another_length",
         {"--old", old_999, sound, sound_full, sound_v20},
         sound + ": made for an old file of 1000 bytes; " + old_999 + " holds 999 bytes\n" +
             sound_v20 + ": made for an old file of 1000 bytes; " + old_999 + " holds 999 bytes\n",
         1},
        {"old_file_given_with_equals",
         {"--old=" + old_999, sound},
         sound + ": made for an old file of 1000 bytes; " + old_999 + " holds 999 bytes\n",
         1},
        {"old_file_that_cannot_be_opened",
         {"--old", missing, sound},
         missing + ": cannot be opened: No such file or directory\n",
         2},
        {"old_file_without_its_name",
         {"--old"},
         PATCHPEEK_PATH ": option needs an argument '--old'\n" + check_usage,
         2},
    };
    for (const files_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {PATCHPEEK_PATH, "--check"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const program_result result = run_args(args);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.exit_status, c.status);
    }
}

// The patch on standard input, checked against an old file given by name.
TEST(PatchpeekCheck, PatchOnStandardInputAgainstAnOldFile)
{
    scratch_dir dir;
    const std::string old_999 = dir.file("old-999");
    const std::string old_1000 = dir.file("old-1000");
    write_file(old_999, std::string(999, 'o'));
    write_file(old_1000, std::string(1000, 'o'));
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "through a pipe" : "from a file");
        program_run run;
        run.args = {PATCHPEEK_PATH, "--check", "--old", old_999};
        run.stdin_pipe = pipe;
        run.input = v21_bytes({}) + std::string(60, 'x');
        program_result result = run_program(run);
        EXPECT_EQ(result.out,
                  "-: made for an old file of 1000 bytes; " + old_999 + " holds 999 bytes\n");
        EXPECT_EQ(result.exit_status, 1);
        run.args = {PATCHPEEK_PATH, "--check", "--old", old_1000};
        result = run_program(run);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.exit_status, 0);
    }
}

// The old file may come through a pipe, whose length only its end tells.
TEST(PatchpeekCheck, OldFileThroughAPipe)
{
    scratch_dir dir;
    const std::string patch = dir.file("v21.patch");
    write_file(patch, v21_bytes({}) + std::string(60, 'x'));
    program_run run;
    run.args = {PATCHPEEK_PATH, "--check", "--old", "-", patch};
    run.stdin_pipe = true;
    run.input = std::string(999, 'o');
    program_result result = run_program(run);
    EXPECT_EQ(result.out, patch + ": made for an old file of 1000 bytes; - holds 999 bytes\n");
    EXPECT_EQ(result.exit_status, 1);
    run.input = std::string(1000, 'o');
    result = run_program(run);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exit_status, 0);
}

// --check without a FILE reads standard input, unless that is a terminal.
TEST(PatchpeekCheck, TerminalOnStandardInputGetsTheUsage)
{
    const program_result result = run_args(
        {"/usr/bin/script", "-qec", std::string(PATCHPEEK_PATH) + " --check", "/dev/null"});
    EXPECT_EQ(result.out,
              "Usage: " PATCHPEEK_PATH " --check [--decode] [--old OLDFILE] [--] [FILE]...\r\n"
              "\r\nChecks that each bsdiff FILE is whole and its blocks hold what its "
              "header says.\r\n");
    EXPECT_EQ(result.exit_status, 2);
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

TEST(PatchpeekBuild, LinksOnlyLibc)
{
    if (PEEKTOOLS_SANITIZED)
        GTEST_SKIP() << "sanitizer builds link their runtimes too";
    EXPECT_EQ(needed_libraries(PATCHPEEK_PATH), "libc.so.6 ");
}

// The decoding of the encoding word, block by block.
TEST(DecodeEncoding, LowestSetBitOfEachGroupDecides)
{
    struct row {
        std::uint16_t word;
        const char *control;
        const char *diff;
        const char *extra;
    };
    const row rows[] = {
        {0x0000, "invalid", "invalid", "invalid"},
        {0x0003, "none", "invalid", "invalid"},    // bit 0 wins over bit 1
        {0x0010, "invalid", "invalid", "invalid"}, // the control group has no zeros
        {0x0008, "xz", "invalid", "invalid"},
        {0x0220, "invalid", "none", "invalid"}, // bits 5 and 9: none, not zeros
        {0x0200, "invalid", "zeros", "invalid"},
        {0x00c0, "invalid", "bzip2", "invalid"},
        {0x4000, "invalid", "invalid", "zeros"},
        {0x3000, "invalid", "invalid", "gzip"},
        {0x8000, "invalid", "invalid", "invalid"}, // bit 15 is not read
        {0xffff, "none", "none", "none"},
        {0x7bde, "bzip2", "bzip2", "bzip2"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.word);
        EXPECT_STREQ(encoding_names[decode_encoding(r.word, block_kind::control)], r.control);
        EXPECT_STREQ(encoding_names[decode_encoding(r.word, block_kind::diff)], r.diff);
        EXPECT_STREQ(encoding_names[decode_encoding(r.word, block_kind::extra)], r.extra);
    }
}

} // namespace

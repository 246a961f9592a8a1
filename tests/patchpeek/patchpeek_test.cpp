// patchpeek's header dump: record kinds, messages, statuses and zero-count
// probes, checked by running the program on headers built here from named fields.
#include "patchpeek_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace fixtures;
using namespace patchpeek_rows;

// One run of patchpeek: the file's bytes, the whole of standard output and the exit status. An @
// in the expected text marks where the path of the file goes, as that is known only after the run.
struct output_case {
    const char *name;
    std::string file;
    std::string expected;
    int status;
};

std::vector<output_case> bsdiff_header_cases()
{
    // Each row compares the complete output, so a changed default field shows up in several rows.
    // In v21_extra_zeros, bit 6 makes the diff block bzip2, and the extra block's count sits at 32
    // + 10 + 20 = 62.
    return {
        {"v20_plain", v20_bytes({}), std::string("Magic: BSDIFF4U (v2.0)\n") + v20_default_lines,
         0},
        {"v21_plain", v21_bytes({}), std::string("Magic: BSDIFF4V (v2.1)\n") + v21_default_lines,
         0},
        {"v20_zero_counts_and_owner",
         with_count_at(with_count_at(v20_bytes(v20_with([](v20_fields &f) {
                                         // Two blocks hold zero counts: the diff block at 67 + 10
                                         // = 77 and the extra block at 77 + 20 = 97. The second
                                         // count is 0, which differs from the 0x77 filler before
                                         // it, so a probe at a wrong place would not print 0.
                                         f.encoding = control_gzip | diff_zeros | extra_zeros;
                                         // 365 days after the epoch is 1 January 1971, since 1970
                                         // was not a leap year. An mtime that is set brings the
                                         // extra line about a bug.
                                         f.mtime = 86400 * 365;
                                         // All 32 bits set print as 37777777777 in octal, which
                                         // shows that the mode is not cut to permission bits.
                                         f.mode = 0xffffffffu;
                                         // Owners are expected as signed numbers, so -1 must not
                                         // come out as 4294967295.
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
    // The byte after the magic tells the layouts apart: 'C' is 67 in ASCII and a space is 32, the
    // two header sizes. So 40 bytes starting with the 67 mark are short, though they would hold
    // the smaller header. With zeros after the magic neither layout applies, and the magic line
    // alone is expected with status 0.
    const std::string full = "FULLV20U";
    return {
        {"directory_record", v20_bytes(v20_with([](v20_fields &f) {
             // The record has the full v20 layout, but its dump is expected to leave out the
             // block, length and mtime lines.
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
    // Headers of 66 and 31 bytes are one short of the 67 and 32 needed. Files under the 8 bytes of
    // a magic are reported as unknown (short), while the 108-byte files with a wrong magic are
    // plainly unknown.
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
    // The table is built anew on each call, and tests find their row by index, so the order must
    // be the same every time.
    std::vector<output_case> cases;
    for (const auto &group :
         {bsdiff_header_cases(), directory_and_full_record_cases(), short_or_unknown_cases()})
        cases.insert(cases.end(), group.begin(), group.end());
    return cases;
}

// The parameter is an index into output_cases(), not the row itself.
class OutputCases : public ::testing::TestWithParam<std::size_t> {};

TEST_P(OutputCases, PrintsExactOutputAndStatus)
{
    // The row is copied because the vector it comes from is a temporary that is gone after this
    // statement; a reference would dangle.
    const output_case c = output_cases().at(GetParam());
    std::string path;
    const program_result result = peek(c.file, &path);
    EXPECT_EQ(result.out, with_path(c.expected, path));
    // Failures are reported on standard output too, so standard error must stay empty even for
    // rows with status 255.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, c.status);
}

std::string output_case_name(const ::testing::TestParamInfo<std::size_t> &param)
{
    // Row names become part of the test names, so they must be unique and made of letters, digits
    // and underscores.
    return output_cases().at(param.param).name;
}

// The range stops before size(), so a new row gets its test without a change here.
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
        // Bit 0 and bit 10 set the control and extra blocks to none, which leaves the diff block
        // as the one that is probed.
        f.encoding = 1u | diff_zeros | 1u << 10;
        // The probe goes to 67 + 1000 = 1067, past the end of the file. A failed read is expected
        // to be printed in place of the count, with the dump going on to the end and status 0.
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
        // 67 + 10 + (2^63 - 77) is exactly 2^63, one more than a signed 64-bit file offset can
        // hold. The seek error is expected to end the output with status 255.
        f.dblock_len = (1ull << 63) - 67 - 10;
    }));
    const std::string extra_far_past_end = v20_bytes(v20_with([](v20_fields &f) {
        f.encoding = 1u | 1u << 5 | extra_zeros;
        // 2^40 + 77 is a valid offset, and seeking past the end of a file is allowed, so it is the
        // read that fails and the dump goes on.
        f.dblock_len = 1ull << 40;
    }));
    const std::string extra_sum_overflows = v20_bytes(v20_with([](v20_fields &f) {
        f.encoding = 1u | 1u << 5 | extra_zeros;
        // 77 + (2^64 - 11) is 2^64 + 66, which would wrap to 66, inside the header. The expected
        // seek error shows that the overflow is noticed.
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
    // The diff block's count would start at 32 + 10 = 42, beyond the bytes of this file.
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

// As with OutputCases, the parameter is an index, here into probe_cases().
class ProbeCases : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ProbeCases, EndsWithExpectedLines)
{
    const probe_case c = probe_cases().at(GetParam());
    const program_result result = peek(c.file);
    const std::vector<std::string> lines = lines_of(result.out);
    // Looks for the first place where the row's lines stand next to each other. An empty list
    // would match at once and check nothing, so each row needs lines distinctive enough to pin
    // down its block.
    const auto found = std::search(lines.begin(), lines.end(), c.lines.begin(), c.lines.end());
    // Must stop the test on failure, since the sum below would otherwise step past end().
    ASSERT_NE(found, lines.end()) << result.out;
    if (c.status == 255) {
        // On status 255 the run of lines must also close the output, which shows that nothing is
        // printed after the seek error.
        EXPECT_EQ(found + static_cast<std::ptrdiff_t>(c.lines.size()), lines.end()) << result.out;
    }
    EXPECT_EQ(result.exit_status, c.status);
}

std::string probe_case_name(const ::testing::TestParamInfo<std::size_t> &param)
{
    return probe_cases().at(param.param).name;
}

// The prefix can be the same as for OutputCases because the suite name keeps the full test names
// apart.
INSTANTIATE_TEST_SUITE_P(Patchpeek, ProbeCases,
                         ::testing::Range<std::size_t>(0, probe_cases().size()), probe_case_name);

TEST(PatchpeekMtime, DateOutsideLibcRangeIsShownAsSeconds)
{
    // INT64_MAX seconds is about 292 billion years, and such a year does not fit the int that
    // struct tm keeps it in, so no date can be made from it.
    const program_result result =
        peek(v20_bytes(v20_with([](v20_fields &f) { f.mtime = INT64_MAX; })));
    // The leading newline ties the match to the start of a line, and running on to Gid shows that
    // the dump continues after the bad date.
    EXPECT_NE(result.out.find("\nMtime:\t9223372036854775807 (seconds since the epoch; not a "
                              "valid date)\nMode:\t 644\nUid:\t1000\nGid:\t100\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.exit_status, 0);
}

TEST(PatchpeekMtime, NegativeDateIsFormatted)
{
    // One second before the epoch, a valid date in UTC, so it must not be taken for an unset or
    // failed time.
    const program_result result = peek(v20_bytes(v20_with([](v20_fields &f) { f.mtime = -1; })));
    EXPECT_NE(result.out.find("\nMtime:\tWed Dec 31 23:59:59 1969\n (probably means there is a "
                              "bug)\n"),
              std::string::npos)
        << result.out;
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
    // The rows show three groups of five bits: 0 to 4 for control, 5 to 9 for diff, 10 to 14 for
    // extra. Within a group the bits mean none, bzip2, gzip, xz and zeros, from the lowest up. For
    // example, 0x3000 sets bits 12 and 13, the extra group's gzip and xz, and gzip wins. 0x7bde
    // clears just bits 0, 5 and 10, so all three blocks fall to bzip2.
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
        // Names the failing row by its word, printed in decimal: 0x0220 appears as 544.
        SCOPED_TRACE(r.word);
        // The decoded value is used as an index, so encoding_names needs an entry for invalid as
        // well. The names are C strings and must be compared by content, not by address.
        EXPECT_STREQ(encoding_names[decode_encoding(r.word, block_kind::control)], r.control);
        EXPECT_STREQ(encoding_names[decode_encoding(r.word, block_kind::diff)], r.diff);
        EXPECT_STREQ(encoding_names[decode_encoding(r.word, block_kind::extra)], r.extra);
    }
}

} // namespace

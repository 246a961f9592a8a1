// patchpeek --check: what is wrong with a patch, told line by line, and the status
// of several files.
#include "patchpeek_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace fixtures;
using namespace patchpeek_rows;

// patchpeek --check: one line per problem, naming the numbers; silent about a
// sound file. "@" stands for the file's path.
TEST(PatchpeekCheck, TellsWhatIsWrong)
{
    // Exactly 10 bytes, the length of the control block in the v20 samples, so pad adds nothing to
    // it there.
    const std::string bzip2 = "BZh91AY&SY";
    // The length is given because the bytes include zeros, at which a plain literal would end; the
    // same goes for xz below.
    const std::string gzip = std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
    // The literal is split after \xfd because 7 is a hexadecimal digit and would be taken into the
    // escape.
    const std::string xz = std::string("\xfd"
                                       "7zXZ\0\0\x04",
                                       8);
    const std::string zstd = "\x28\xb5\x2f\xfd";
    // Takes the block by value, so the magics above stay as they are, and fills it up with 0x55.
    // resize would also cut a longer block, so size must be at least the length of the magic.
    const auto pad = [](std::string block, std::size_t size) {
        block.resize(size, '\x55');
        return block;
    };
    // Each block has its own group of bits in the encoding word, five bits apart: "none" is bit 0
    // for control, bit 5 for diff and bit 10 for extra. The bare 0x0421 in the rows is therefore
    // 0x0001 + 0x0020 + 0x0400, all three blocks stored as they are.
    constexpr std::uint16_t diff_gzip = 1u << 7;
    constexpr std::uint16_t diff_bzip2 = 1u << 6;
    constexpr std::uint16_t diff_none = 1u << 5;
    constexpr std::uint16_t control_none = 1u;
    // Blocks of 10, 20 and 30 bytes after the 67-byte header, declared bzip2, gzip, xz.
    const v20_fields compressed{.encoding = control_bzip2 | diff_gzip | extra_xz};
    // 10 + 20 + 30 = 60 bytes, each block opening with the magic of its declared format. After a
    // 67-byte header they end at byte 127, the number that the cut-short and trailing-byte rows
    // expect.
    const std::string blocks = pad(bzip2, 10) + pad(gzip, 20) + pad(xz, 30);
    const std::string sound_v20 = v20_bytes(compressed) + blocks;
    // A diff block declared zeros holds just a count of 8 bytes, little-endian, so its length in
    // the header is 8 although it stands for 4096 bytes.
    std::string zero_count;
    put_le(zero_count, 4096, 8);
    const std::string sound_v21 =
        v21_bytes(v21_fields{.dblock_len = 8, .encoding = control_none | diff_zeros | extra_none}) +
        std::string(10, 'c') + zero_count + std::string(30, 'e');
    // Copies of the sound v20 fields with another magic. The full-file record comes with either
    // header size, 67 or 32 bytes, and both must pass.
    v20_fields full67 = compressed;
    full67.magic = "FULLV20U";
    v21_fields full32{.magic = "FULLV20U", .encoding = control_none | diff_none | extra_none};
    // No blocks follow a directory's header, and the check must not call such a file cut short.
    v20_fields directory{.magic = "DIR_V20U", .encoding = 0};
    // One file and the lines expected for it. There is no status field: the status follows from
    // whether out is empty.
    struct check_case {
        // Also the name of the file written for the row, so it must be unique and valid as a file
        // name.
        const char *name;
        // Contents with zero bytes are built with an explicit length or by a fixture, as a literal
        // alone would stop at the first zero.
        std::string content;
        std::string out;
    };
    // Most broken rows keep the other numbers right so that one line results. With the control
    // block at byte 20, the 60 bytes of blocks end at 80, which is 32 + 48, so nothing counts as
    // cut short. In block_shorter_than_its_magic the diff block is the single byte 0x1f and the
    // 0x8b after it belongs to the extra block; a check that read past the block would see a gzip
    // magic. In block_lengths_overflow a wrapped 64-bit sum would be 86, a believable end, so the
    // overflow itself must be noticed.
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
    // Counts rows, run or skipped, and so decides which of them fall into the samples.
    std::size_t index = 0;
    for (const check_case &c : cases) {
        // Under valgrind, every third row; through a pipe, every sixth.
        const bool in_sample = runs_in_sample(index, 3);
        // The increment sits here, ahead of the continue, so that a skipped row is counted as
        // well. A row outside the first sample skips its pipe run too.
        const bool piped_in_sample = runs_in_sample(index++, 6);
        if (!in_sample)
            continue;
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".patch");
        write_file(path, c.content);
        const program_result result = run_args({PATCHPEEK_PATH, "--check", path});
        // The findings belong on standard output, even for a file that is no patch; standard error
        // has to stay empty.
        EXPECT_EQ(result.out, with_path(c.out, path));
        EXPECT_EQ(result.err, "");
        // An empty expectation means a sound file and status 0. A row with one line or with two
        // gives 1, as the status does not count problems.
        EXPECT_EQ(result.exit_status, c.out.empty() ? 0 : 1);
        // Through a pipe, read through once, the same lines.
        if (!piped_in_sample)
            continue;
        // A pipe cannot seek, so a block far into the file has to be reached by reading up to it:
        // in the row with a 5000-byte control block the diff block starts at byte 5067. The name
        // /dev/stdin is what appears in the lines, where "-" would be printed as "-".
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
    // The default fields describe blocks of 10, 20 and 30 bytes, so 60 bytes of filler make the
    // file whole. The filler starts with no magic and still passes.
    write_file(sound, v21_bytes({}) + std::string(60, 'x'));
    write_file(empty, "");
    // A full-file record needs no old file.
    const std::string sound_full = dir.file("full.patch");
    write_file(sound_full, v21_bytes(v21_fields{.magic = "FULLV20U"}) + std::string(60, 'x'));
    const std::string sound_v20 = dir.file("v20.patch");
    write_file(sound_v20, v20_bytes({}) + std::string(60, 'x'));
    // The default patches are made for an old file of 1000 bytes. 999 is one byte off, so a
    // comparison that is not exact would show.
    const std::string old_1000 = dir.file("old-1000");
    const std::string old_999 = dir.file("old-999");
    write_file(old_1000, std::string(1000, 'o'));
    write_file(old_999, std::string(999, 'o'));
    // One command line and its outcome. args leaves out the program and --check, which the loop
    // puts in front. The status is written out here because 1 and 2 cannot be told apart by the
    // presence of output.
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
    // Lines come in the order of the arguments, and trouble with one file does not stop the rest:
    // in trouble_wins the empty file between two unreadable ones is still reported. A bad command
    // line or an old file that cannot be opened, by contrast, yields its own message and nothing
    // about the patches. sound_full stands between the two mismatched patches in
    // old_file_of_another_length, which shows that it is passed over and that checking goes on
    // after it.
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
        // No input is set, and the rows without a FILE or with "-" expect standard input to read
        // as empty.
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
    // Both kinds of standard input are tried: the length of a regular file can be asked for, while
    // a pipe has to be read.
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "through a pipe" : "from a file");
        program_run run;
        // The name after --old is taken as its argument and not as a FILE, which leaves no FILE,
        // so the patch comes from standard input and is called "-" in the message.
        run.args = {PATCHPEEK_PATH, "--check", "--old", old_999};
        run.stdin_pipe = pipe;
        run.input = v21_bytes({}) + std::string(60, 'x');
        program_result result = run_program(run);
        EXPECT_EQ(result.out,
                  "-: made for an old file of 1000 bytes; " + old_999 + " holds 999 bytes\n");
        EXPECT_EQ(result.exit_status, 1);
        // The run is used again with the same patch and the same kind of input; the old file is
        // the one thing that changes, so the two results differ because of its length alone.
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
    // Here "-" is the argument of --old, so standard input is the old file and the patch must be
    // named. The message then prints "-" where the old file's name would stand.
    run.args = {PATCHPEEK_PATH, "--check", "--old", "-", patch};
    run.stdin_pipe = true;
    run.input = std::string(999, 'o');
    program_result result = run_program(run);
    EXPECT_EQ(result.out, patch + ": made for an old file of 1000 bytes; - holds 999 bytes\n");
    EXPECT_EQ(result.exit_status, 1);
    // One byte more than before turns the mismatch into a match, so the count of piped bytes has
    // to be exact up to the end of input.
    run.input = std::string(1000, 'o');
    result = run_program(run);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exit_status, 0);
}

// --check without a FILE reads standard input, unless that is a terminal.
TEST(PatchpeekCheck, TerminalOnStandardInputGetsTheUsage)
{
    // script runs the command on a pseudo-terminal, which gives the program a terminal as standard
    // input even where the tests have none. -q drops script's own messages, -e hands on the status
    // of the command, and the recording goes to /dev/null.
    const program_result result = run_args(
        {"/usr/bin/script", "-qec", std::string(PATCHPEEK_PATH) + " --check", "/dev/null"});
    // The terminal turns each newline written to it into a carriage return and a newline, hence
    // \r\n in text that elsewhere has a plain \n.
    EXPECT_EQ(result.out,
              "Usage: " PATCHPEEK_PATH " --check [--decode] [--old OLDFILE] [--] [FILE]...\r\n"
              "\r\nChecks that each bsdiff FILE is whole and its blocks hold what its "
              "header says.\r\n");
    // This is the program's own status, passed on by -e; without that option script would report
    // its own success.
    EXPECT_EQ(result.exit_status, 2);
}

} // namespace

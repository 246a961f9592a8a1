// patchpeek --check --decode: each compressed block decoded to its end through its
// format's library; damaged blocks told with the byte, sound ones silent. Patches
// are built here, their blocks compressed by libbz2, zlib and liblzma.
#include "compressed_blocks.h"
#include "fixtures.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace fixtures;

constexpr std::uint16_t control_none = 1u;
constexpr std::uint16_t control_bzip2_block = 1u << 1;
constexpr std::uint16_t diff_bzip2_block = 1u << 6;
constexpr std::uint16_t diff_gzip_block = 1u << 7;
constexpr std::uint16_t extra_gzip_block = 1u << 12;

// Text of a few thousand bytes that compresses about threefold, the same on every run.
std::string payload(std::size_t size)
{
    const char *const words[] = {"the",  "quick", "brown", "fox",   "jumps",  "over",
                                 "a",    "lazy",  "dog",   "patch", "block",  "stream",
                                 "data", "old",   "new",   "file",  "offset", "zeros"};
    std::string text;
    std::uint32_t state = 1;
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        text += words[(state >> 16) % (sizeof words / sizeof *words)];
        text += ' ';
    }
    text.resize(size);
    return text;
}

// The diff block after a 10-byte control block and before a 30-byte extra block,
// both none, in the 67-byte layout: the diff block starts at byte 77.
constexpr std::uint64_t diff_at = 77;

std::string diff_patch(const std::string &block, std::uint16_t diff_encoding,
                       std::uint64_t new_size = 100000)
{
    return v20_bytes(v20_fields{
               .dblock_len = block.size(),
               .new_size = new_size,
               .encoding = static_cast<std::uint16_t>(control_none | diff_encoding | extra_none)}) +
           std::string(10, 'c') + block + std::string(30, 'e');
}

std::string flipped(std::string stream, std::size_t at)
{
    stream[at] = static_cast<char>(~stream[at]);
    return stream;
}

// Where an xz stream's check ends: before its index and its 12-byte footer, whose
// backward size gives the index's length in 4-byte units less one.
std::size_t xz_check_end(const std::string &stream)
{
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(stream[at]); };
    const std::size_t backward = stream.size() - 8;
    const std::uint32_t units = byte(backward) | byte(backward + 1) << 8 |
                                byte(backward + 2) << 16 |
                                static_cast<std::uint32_t>(byte(backward + 3)) << 24;
    return stream.size() - 12 - (units + 1) * 4;
}

// The xz stream with the dictionary size of its one LZMA2 filter made another, by
// its property byte (the size is 2 or 3 times a power of two), and its block
// header's CRC32 made to match.
std::string xz_with_dictionary(std::string stream, unsigned char property)
{
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(stream[at]); };
    const std::size_t header_at = 12; // past the stream header
    const std::size_t header_size = (byte(header_at) + 1u) * 4u;
    std::size_t at = header_at + 2;
    // The compressed and uncompressed sizes, each where its flag is set.
    for (const unsigned flag : {0x40u, 0x80u}) {
        if ((byte(header_at + 1) & flag) != 0) {
            while ((byte(at) & 0x80) != 0)
                ++at;
            ++at;
        }
    }
    stream[at + 2] = static_cast<char>(property); // past the filter's ID and its size
    const std::size_t crc_at = header_at + header_size - 4;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(stream.data() + header_at),
              static_cast<uInt>(crc_at - header_at)));
    std::string word;
    put_le(word, crc, 4);
    stream.replace(crc_at, 4, word);
    return stream;
}

struct decode_case {
    std::string name;
    std::string file;
    // The one line told, "" for none: "@" stands for the path, "#" for a byte
    // number that must lie from low to high.
    std::string line;
    std::uint64_t low;
    std::uint64_t high;
};

// A format's rows: a byte flipped at the start (just past the magic that the
// plain check reads), in the middle and at the end; a stream cut short by the
// block's end, and one padded back to its length; bytes after a stream; a stored
// CRC made wrong over sound data; more decoded bytes than the new file's length.
struct stream_format_rows {
    const char *format;
    std::uint16_t diff_encoding;
    std::string stream;
    std::size_t magic_size;
    std::size_t crc_at;      // a byte of a CRC of sound data
    std::size_t crc_told_at; // where the library finds it wrong, or 0 for anywhere after
    std::string start_reason, middle_reason, end_reason, crc_reason;
};

void add_rows(std::vector<decode_case> &rows, const stream_format_rows &f)
{
    const std::string block = std::string("@: the diff block's ") + f.format + " stream ";
    const std::string damaged = block + "is damaged at byte #: ";
    const std::uint64_t last = diff_at + f.stream.size() - 1;
    const std::size_t middle = f.stream.size() / 2;
    const std::string cut = f.stream.substr(0, f.stream.size() - 20);
    const std::string prefix = std::string(f.format) + "_";
    rows.push_back({prefix + "sound", diff_patch(f.stream, f.diff_encoding), "", 0, 0});
    rows.push_back({prefix + "flipped_at_the_start",
                    diff_patch(flipped(f.stream, f.magic_size), f.diff_encoding),
                    damaged + f.start_reason, diff_at + f.magic_size, last});
    rows.push_back({prefix + "flipped_in_the_middle",
                    diff_patch(flipped(f.stream, middle), f.diff_encoding),
                    damaged + f.middle_reason, diff_at + middle, last});
    rows.push_back({prefix + "flipped_at_the_end",
                    diff_patch(flipped(f.stream, f.stream.size() - 1), f.diff_encoding),
                    damaged + f.end_reason, last, last});
    rows.push_back({prefix + "cut_short_by_its_block", diff_patch(cut, f.diff_encoding),
                    block + "is cut short: the block ends at byte #, before the stream does",
                    diff_at + cut.size(), diff_at + cut.size()});
    rows.push_back({prefix + "followed_by_bytes",
                    diff_patch(f.stream + std::string("\0BZh91AY&SY", 11), f.diff_encoding),
                    block + "ends at byte #, and 11 bytes follow it inside the block: "
                            "\"\\x00BZh91AY...\"",
                    diff_at + f.stream.size(), diff_at + f.stream.size()});
    rows.push_back({prefix + "followed_by_one_byte", diff_patch(f.stream + "\n", f.diff_encoding),
                    block + "ends at byte #, and 1 byte follows it inside the block: \"\\x0a\"",
                    diff_at + f.stream.size(), diff_at + f.stream.size()});
    const std::uint64_t crc_told = diff_at + f.crc_told_at;
    rows.push_back({prefix + "wrong_crc_of_sound_data",
                    diff_patch(flipped(f.stream, f.crc_at), f.diff_encoding),
                    damaged + f.crc_reason, f.crc_told_at ? crc_told : diff_at + f.crc_at,
                    f.crc_told_at ? crc_told : last});
    rows.push_back({prefix + "decodes_past_the_new_file",
                    diff_patch(f.stream, f.diff_encoding, 3999),
                    block + "decodes to more than the 3999 bytes that the patch can use (the new "
                            "file's length): decoding stopped at byte #",
                    diff_at, last});
    rows.push_back({prefix + "decodes_to_the_new_file_exactly",
                    diff_patch(f.stream, f.diff_encoding, 4000), "", 0, 0});
}

// The streams that the rows share, compressed once.
struct shared_streams {
    std::string text = payload(4000);
    std::string bzip2 = bzip2_of(text);
    std::string gzip = gzip_of(text);
    std::string xz = xz_of(text);
    std::string control = bzip2_of(std::string(24 * 100, '\0')); // a control block of 100 entries
    std::string long_text = payload(300000);
    std::string long_gzip = gzip_of(long_text);
};

const char bzip2_error[] = "BZ_DATA_ERROR (a data integrity error in the compressed stream)";
const char xz_error[] = "LZMA_DATA_ERROR (data is corrupt)";

void add_rows_of_each_format(std::vector<decode_case> &rows, const shared_streams &shared)
{
    // bzip2: the block's CRC follows "BZh9" and the block's 6-byte magic; it is
    // checked where the block ends.
    add_rows(rows, {"bzip2", diff_bzip2_block, shared.bzip2, 4, 10, 0, bzip2_error, bzip2_error,
                    bzip2_error, bzip2_error});
    // gzip: the CRC-32 and the length end the member; zlib reads the CRC whole.
    add_rows(rows, {"gzip", diff_gzip_block, shared.gzip, 2, shared.gzip.size() - 8,
                    shared.gzip.size() - 5, "Z_DATA_ERROR (unknown compression method)",
                    "Z_DATA_ERROR (incorrect data check)", "Z_DATA_ERROR (incorrect length check)",
                    "Z_DATA_ERROR (incorrect data check)"});
    // xz: the block's CRC64 check lies before the index and the footer.
    add_rows(rows, {"xz", diff_xz, shared.xz, 6, xz_check_end(shared.xz) - 8,
                    xz_check_end(shared.xz) - 1, xz_error, xz_error, xz_error, xz_error});
}

// Every block compressed, each in a format of its own, in both layouts.
void add_rows_of_every_block(std::vector<decode_case> &rows, const shared_streams &shared)
{
    rows.push_back(
        {"three_formats_sound",
         v20_bytes(v20_fields{.cblock_len = static_cast<std::uint32_t>(shared.control.size()),
                              .dblock_len = shared.gzip.size(),
                              .eblock_len = shared.xz.size(),
                              .new_size = 8000,
                              .encoding = control_bzip2 | diff_gzip_block | extra_xz}) +
             shared.control + shared.gzip + shared.xz,
         "", 0, 0});
    const std::string small = gzip_of(payload(300));
    rows.push_back(
        {"v21_extra_block_followed_by_bytes",
         v21_bytes(v21_fields{.dblock_len = 20,
                              .eblock_len = static_cast<std::uint16_t>(small.size() + 3),
                              .new_size = 300,
                              .encoding = control_none | (1u << 5) | extra_gzip_block}) +
             std::string(30, 'x') + small + "abc",
         "@: the extra block's gzip stream ends at byte #, and 3 bytes follow it inside the "
         "block: \"abc\"",
         62 + small.size(), 62 + small.size()});
    // The control block: 24 bytes an entry, an entry a byte of the new file, and one more.
    const std::string entries = bzip2_of(std::string(24 * 11 + 1, '\0'));
    rows.push_back(
        {"control_block_decodes_past_its_entries",
         v20_bytes(v20_fields{.cblock_len = static_cast<std::uint32_t>(entries.size()),
                              .dblock_len = 0,
                              .eblock_len = 0,
                              .new_size = 10,
                              .encoding = static_cast<std::uint16_t>(control_bzip2_block |
                                                                     (1u << 5) | extra_none)}) +
             entries,
         "@: the control block's bzip2 stream decodes to more than the 264 bytes that the patch "
         "can use (24 for each byte of the new file, and 24 more): decoding stopped at byte #",
         67, 67 + entries.size() - 1});
}

// Streams across the decoders' buffers of 64 KiB, read and decoded, and a block
// that starts past the first 4 KiB, which the check reads first.
void add_rows_across_buffers(std::vector<decode_case> &rows, const shared_streams &shared)
{
    const struct {
        const char *name;
        std::string stream;
        std::uint16_t encoding;
    } long_streams[] = {{"bzip2", bzip2_of(shared.long_text), diff_bzip2_block},
                        {"gzip", shared.long_gzip, diff_gzip_block},
                        {"xz", xz_of(shared.long_text), diff_xz}};
    const std::string &gzip = shared.gzip;
    for (const auto &s : long_streams) {
        rows.push_back(
            {std::string(s.name) + "_across_buffers_then_a_block_past_4_kib",
             v20_bytes(v20_fields{.dblock_len = s.stream.size(),
                                  .eblock_len = gzip.size(),
                                  .new_size = shared.long_text.size(),
                                  .encoding = static_cast<std::uint16_t>(control_none | s.encoding |
                                                                         extra_gzip_block)}) +
                 std::string(10, 'c') + s.stream + flipped(gzip, gzip.size() - 1),
             "@: the extra block's gzip stream is damaged at byte #: Z_DATA_ERROR (incorrect "
             "length check)",
             diff_at + s.stream.size() + gzip.size() - 1,
             diff_at + s.stream.size() + gzip.size() - 1});
    }
}

// A dictionary of 128 MiB: more than xz -9 asks, refused.
void add_row_of_a_greedy_dictionary(std::vector<decode_case> &rows, const shared_streams &shared)
{
    const std::string greedy = xz_with_dictionary(shared.xz, 30);
    rows.push_back({"xz_asks_for_more_memory_than_xz_9", diff_patch(greedy, diff_xz),
                    "@: the diff block's xz stream asks for more memory than a check allows, at "
                    "byte #: LZMA_MEMLIMIT_ERROR (memory usage limit was reached: 129 MiB "
                    "needed, 80 MiB allowed)",
                    diff_at, diff_at + greedy.size() - 1});
}

// Streams of more than the decoders' 64 KiB of input: bytes of 4 bits of entropy
// each, compressed to about half. The last byte flipped is told where it lies.
void add_rows_past_64_kib_of_input(std::vector<decode_case> &rows)
{
    std::string nibbles(200000, '\0');
    std::uint32_t state = 7;
    for (char &c : nibbles) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(0x40 | state >> 28);
    }
    const struct {
        const char *name;
        std::string stream;
        std::uint16_t encoding;
        const char *reason;
    } large_streams[] = {
        {"bzip2", bzip2_of(nibbles), diff_bzip2_block, bzip2_error},
        {"gzip", gzip_of(nibbles), diff_gzip_block, "Z_DATA_ERROR (incorrect length check)"},
        {"xz", xz_of(nibbles), diff_xz, xz_error}};
    for (const auto &s : large_streams) {
        const std::uint64_t last = diff_at + s.stream.size() - 1;
        rows.push_back(
            {std::string(s.name) + "_flipped_past_64_kib_of_input",
             diff_patch(flipped(s.stream, s.stream.size() - 1), s.encoding, nibbles.size()),
             std::string("@: the diff block's ") + s.name +
                 " stream is damaged at byte #: " + s.reason,
             last, last});
    }
}

// Where a read, a buffer or the file ends: the check's first read of 4 KiB, the
// decoders' buffer, the last block.
void add_rows_at_the_end_of_a_read(std::vector<decode_case> &rows, const shared_streams &shared)
{
    const std::string &gzip = shared.gzip;
    // A stream that ends where the check's first read of 4 KiB does: the bytes after
    // it come from the next read.
    rows.push_back(
        {"followed_by_bytes_of_the_next_read",
         v20_bytes(v20_fields{
             .cblock_len = static_cast<std::uint32_t>(4096 - 67 - gzip.size()),
             .dblock_len = gzip.size() + 11,
             .new_size = 100000,
             .encoding = static_cast<std::uint16_t>(control_none | diff_gzip_block | extra_none)}) +
             std::string(4096 - 67 - gzip.size(), 'c') + gzip + std::string("\0BZh91AY&SY", 11) +
             std::string(30, 'e'),
         "@: the diff block's gzip stream ends at byte #, and 11 bytes follow it inside the block: "
         "\"\\x00BZh91AY...\"",
         4096, 4096});
    // A bound of the decoders' buffer exactly: passed by one byte more.
    rows.push_back({"bound_of_one_buffer_passed",
                    diff_patch(shared.long_gzip, diff_gzip_block, 65536),
                    "@: the diff block's gzip stream decodes to more than the 65536 bytes that the "
                    "patch can use (the new file's length): decoding stopped at byte #",
                    diff_at, diff_at + shared.long_gzip.size() - 1});
    // The last block cut short where the file ends: the block's end is the file's.
    const std::string cut_xz = shared.xz.substr(0, shared.xz.size() - 1);
    rows.push_back({"last_block_cut_short",
                    v20_bytes(v20_fields{.eblock_len = cut_xz.size(),
                                         .new_size = 100000,
                                         .encoding = static_cast<std::uint16_t>(
                                             control_none | (1u << 5) | extra_xz)}) +
                        std::string(30, 'x') + cut_xz,
                    "@: the extra block's xz stream is cut short: the block ends at byte #, "
                    "before the stream does",
                    97 + cut_xz.size(), 97 + cut_xz.size()});
}

// A new file so long that the control block's bound passes 2^64: no bound.
void add_row_of_a_bound_past_2_64(std::vector<decode_case> &rows, const shared_streams &shared)
{
    rows.push_back(
        {"control_bound_past_2_64",
         v20_bytes(v20_fields{.cblock_len = static_cast<std::uint32_t>(shared.control.size()),
                              .dblock_len = 0,
                              .eblock_len = 0,
                              .new_size = 1ull << 62,
                              .encoding = static_cast<std::uint16_t>(control_bzip2_block |
                                                                     (1u << 5) | extra_none)}) +
             shared.control,
         "", 0, 0});
}

// What the plain check tells is told once: a block of another format, a file cut short.
void add_rows_told_by_the_plain_check(std::vector<decode_case> &rows, const shared_streams &shared)
{
    rows.push_back({"another_format_told_once", diff_patch(shared.gzip, diff_bzip2_block),
                    "@: the diff block is declared bzip2 but holds gzip data", 0, 0});
    rows.push_back({"file_cut_short_told_once",
                    diff_patch(shared.bzip2, diff_bzip2_block).substr(0, 300),
                    "@: cut short: the blocks end at byte #, the file ends at byte 300",
                    diff_at + shared.bzip2.size() + 30, diff_at + shared.bzip2.size() + 30});
}

std::vector<decode_case> decode_cases()
{
    const shared_streams shared;
    std::vector<decode_case> rows;
    add_rows_of_each_format(rows, shared);
    add_rows_of_every_block(rows, shared);
    add_rows_across_buffers(rows, shared);
    add_row_of_a_greedy_dictionary(rows, shared);
    add_rows_past_64_kib_of_input(rows);
    add_rows_at_the_end_of_a_read(rows, shared);
    add_row_of_a_bound_past_2_64(rows, shared);
    add_rows_told_by_the_plain_check(rows, shared);
    return rows;
}

// The output is the row's line, its byte number within the row's range.
void expect_told(const decode_case &c, const std::string &out, const std::string &path)
{
    if (c.line.empty()) {
        EXPECT_EQ(out, "");
        return;
    }
    const std::string line = with_path(c.line, path) + "\n";
    const std::size_t number = line.find('#');
    if (number == std::string::npos) {
        EXPECT_EQ(out, line);
        return;
    }
    ASSERT_EQ(out.substr(0, number), line.substr(0, number)) << out;
    std::size_t digits = 0;
    const std::uint64_t byte = std::stoull(out.substr(number), &digits);
    EXPECT_EQ(out.substr(number + digits), line.substr(number + 1)) << out;
    EXPECT_GE(byte, c.low) << out;
    EXPECT_LE(byte, c.high) << out;
}

TEST(PatchpeekDecode, TellsEachDamagedBlockWithItsByte)
{
    scratch_dir dir;
    std::size_t index = 0;
    for (const decode_case &c : decode_cases()) {
        // Under valgrind, every second row; through a pipe, every fourth.
        const bool in_sample = runs_in_sample(index, 2);
        const bool piped_in_sample = runs_in_sample(index++, 4);
        if (!in_sample)
            continue;
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name + ".patch");
        write_file(path, c.file);
        const program_result result = run_args({PATCHPEEK_PATH, "--check", "--decode", path});
        expect_told(c, result.out, path);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_status, c.line.empty() ? 0 : 1);
        // The test's pipe holds 64 KiB.
        if (!piped_in_sample || c.file.size() > 65536)
            continue;
        // Through a pipe, read through once, the same line.
        program_run piped;
        piped.args = {PATCHPEEK_PATH, "--check", "--decode", "-"};
        piped.stdin_pipe = true;
        piped.input = c.file;
        expect_told(c, run_program(piped).out, "-");
    }
}

// The plain check reads a block's first bytes only: damage past them is for --decode.
TEST(PatchpeekDecode, PlainCheckReadsOnlyTheFirstBytes)
{
    scratch_dir dir;
    const std::string text = payload(4000);
    const std::string damaged = dir.file("damaged.patch");
    const std::string gzip = gzip_of(text);
    write_file(damaged, diff_patch(flipped(gzip, gzip.size() / 2), diff_gzip_block));
    program_result result = run_args({PATCHPEEK_PATH, "--check", damaged});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exit_status, 0);
    // Each file is decoded, whatever came before; --decode stands anywhere among the options.
    const std::string sound = dir.file("sound.patch");
    write_file(sound, diff_patch(bzip2_of(text), diff_bzip2_block));
    result = run_args({PATCHPEEK_PATH, "--check", damaged, sound, "--decode", damaged});
    const std::string told = damaged + ": the diff block's gzip stream is damaged at byte ";
    EXPECT_EQ(result.out.rfind(told, 0), 0u) << result.out;
    EXPECT_NE(result.out.find("\n" + told), std::string::npos) << result.out;
    EXPECT_EQ(result.exit_status, 1);
}

// Memory that a library cannot get leaves its block unchecked: trouble, as a read
// error is. Allocations fail above a size: bzip2's state (64 KiB) and its block
// of 3.6 MB, zlib's window (32 KiB, taken once the output needs a second call),
// xz's dictionary (8 MiB).
TEST(PatchpeekDecode, MemoryNotToBeHadIsTrouble)
{
    if (PEEKTOOLS_SANITIZED || programs_are_wrapped())
        GTEST_SKIP() << "sanitizers and valgrind bring their own malloc";
    scratch_dir dir;
    const std::string text = payload(4000);
    const struct {
        const char *name;
        std::string stream;
        std::uint16_t encoding;
        const char *fails_above;
        const char *told;
    } cases[] = {
        {"bzip2_state", bzip2_of(text), diff_bzip2_block, "16384",
         "bzip2 stream: BZ_MEM_ERROR (not enough memory)"},
        {"bzip2_block", bzip2_of(text), diff_bzip2_block, "1000000",
         "bzip2 stream: BZ_MEM_ERROR (not enough memory)"},
        {"gzip_window", gzip_of(payload(300000)), diff_gzip_block, "16384",
         "gzip stream: Z_MEM_ERROR (insufficient memory)"},
        {"xz_dictionary", xz_of(text), diff_xz, "1000000",
         "xz stream: LZMA_MEM_ERROR (cannot allocate memory)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string patch = dir.file(std::string(c.name) + ".patch");
        write_file(patch, diff_patch(c.stream, c.encoding, 300000));
        program_run run;
        run.args = {PATCHPEEK_PATH, "--check", "--decode", patch};
        run.environment = {"LD_PRELOAD=" MEMORY_FAULT_PRELOAD_PATH,
                           std::string("FAULT_MALLOC_FAILS_ABOVE=") + c.fails_above};
        const program_result result = run_program(run);
        EXPECT_EQ(result.out, patch + ": cannot decode the diff block's " + c.told + "\n");
        EXPECT_EQ(result.exit_status, 2);
    }
}

// A read error inside a block: one line, trouble.
TEST(PatchpeekDecode, ReadErrorInsideABlockIsTrouble)
{
    scratch_dir dir;
    const std::string patch = dir.file("unreadable.patch");
    write_file(patch, diff_patch(bzip2_of(payload(100000)), diff_bzip2_block));
    program_run run;
    run.args = {PATCHPEEK_PATH, "--check", "--decode", patch};
    const char *asan_options = std::getenv("ASAN_OPTIONS");
    // A sanitizer runtime wants to be loaded first; here the fault library is.
    run.environment = {"LD_PRELOAD=" FAULT_PRELOAD_PATH, "FAULT_PREAD_FAILS_AT=5000",
                       std::string("ASAN_OPTIONS=verify_asan_link_order=0") +
                           (asan_options ? std::string(":") + asan_options : "")};
    const program_result result = run_program(run);
    EXPECT_EQ(result.out, patch + ": read error: Input/output error\n");
    EXPECT_EQ(result.exit_status, 2);
}

// A program without its module beside it cannot decode, and says so; the dump and
// the plain check never load it.
TEST(PatchpeekDecode, ProgramWithoutItsModule)
{
    scratch_dir dir;
    const std::string program = dir.file("patchpeek");
    write_file(program, read_file(PATCHPEEK_PATH));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    const std::string patch = dir.file("sound.patch");
    write_file(patch, diff_patch(gzip_of(payload(100)), diff_gzip_block));
    program_result result = run_args({program, "--check", "--decode", patch});
    EXPECT_EQ(result.out.rfind("patchpeek: cannot load the decoders: " + dir.path +
                                   "/../lib/patchpeek/modules/patchpeek-decoders.so: ",
                               0),
              0u)
        << result.out;
    EXPECT_EQ(result.exit_status, 2);
    result = run_args({program, "--check", patch});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exit_status, 0);
    result = run_args({program, patch});
    EXPECT_EQ(result.out.rfind("Magic: BSDIFF4U (v2.0)\n", 0), 0u);
    EXPECT_EQ(result.exit_status, 0);
}

TEST(PatchpeekDecode, ModuleLinksTheDecodersLibraries)
{
    if (PEEKTOOLS_SANITIZED)
        GTEST_SKIP() << "sanitizer builds link their runtimes too";
    EXPECT_EQ(needed_libraries(DECODER_MODULE_PATH),
              "libbz2.so.1.0 libz.so.1 liblzma.so.5 libc.so.6 ");
}

} // namespace

// chunkmend, both builds: streams built here chunk by chunk, run through the program.
#include "fixtures.h"
#include "reference_mend.h"
#include "chunkmend_builds.h"
#include "random_streams.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace fixtures;

constexpr std::uint32_t max_itxt_length = 499987;

// An iTXt chunk whose stored CRC matches no length: the search runs to its end.
std::string hopeless_itxt(const std::string &data)
{
    return png_chunk_with_crc("iTXt", data, png_crc("iTXt" + data) ^ 0x5a5a5a5au);
}

std::string text(std::size_t size, char seed = 'a')
{
    std::string out;
    for (std::size_t i = 0; i < size; ++i)
        out.push_back(static_cast<char>(seed + static_cast<char>(i % 23)));
    return out;
}

const std::string ihdr = png_chunk("IHDR", std::string("\0\0\0\1\0\0\0\1\x08\0\0\0\0", 13));
const std::string idat = png_chunk("IDAT", text(40, 'A'));
const std::string iend = png_chunk("IEND", "");
const std::string itxt_data = std::string("Comment\0\0\0\0\0", 12) + text(30);

// Over GF(2), in 24 bits: the x whose set bits pick the columns that add up to
// `target`, found through a basis of the columns; none where they cannot.
std::optional<std::uint32_t> combination_reaching(const std::uint32_t (&columns)[32],
                                                  std::uint32_t target)
{
    struct entry {
        std::uint32_t value, combination;
    } basis[24] = {};
    for (int bit = 0; bit < 32; ++bit) {
        std::uint32_t value = columns[bit];
        std::uint32_t combination = 1u << bit;
        for (int pivot = 23; pivot >= 0 && value; --pivot) {
            if (!(value >> pivot & 1u))
                continue;
            if (!basis[pivot].value) {
                basis[pivot] = {value, combination};
                break;
            }
            value ^= basis[pivot].value;
            combination ^= basis[pivot].combination;
        }
    }
    std::uint32_t rest = target, x = 0;
    for (int pivot = 23; pivot >= 0; --pivot) {
        if (rest >> pivot & 1u) {
            rest ^= basis[pivot].value;
            x ^= basis[pivot].combination;
        }
    }
    if (rest != 0)
        return std::nullopt;
    return x;
}

// Data of first + 5 bytes whose iTXt CRC matches at two adjacent lengths: the
// four bytes after `first` bytes, and after `first + 1`, are each the CRC of the
// type and the data before them. Its last byte is below 0x80, so that it can
// start the length of a next chunk. The CRC is affine in the data, so the four bytes
// before `first` that make both hold solve 24 linear equations over GF(2) in their
// 32 bits.
std::string adjacent_match_data(std::size_t first)
{
    for (char seed = 'a';; ++seed) {
        std::string data = text(first - 4, seed) + std::string(9, '\0');
        // Places x before `first`, derives the five bytes after it, and returns
        // the 24 bits by which the second match still fails.
        const auto mismatch = [&](std::uint32_t x) {
            data.replace(first - 4, 4, be32(x));
            const std::uint32_t c1 = png_crc("iTXt" + data.substr(0, first));
            data.replace(first, 4, be32(c1));
            const std::uint32_t c2 = png_crc("iTXt" + data.substr(0, first + 1));
            data[first + 4] = static_cast<char>(c2 & 0xffu);
            return (c1 & 0xffffffu) ^ (c2 >> 8);
        };
        const std::uint32_t at_zero = mismatch(0);
        std::uint32_t columns[32];
        for (int bit = 0; bit < 32; ++bit)
            columns[bit] = mismatch(1u << bit) ^ at_zero;
        const std::optional<std::uint32_t> x = combination_reaching(columns, at_zero);
        if (x && mismatch(*x) == 0 && static_cast<unsigned char>(data[first + 4]) < 0x80)
            return data;
    }
}

// `data` with the CRC of the iTXt type and its first k bytes written at k: a CRC
// match at length k, as chance would make one.
std::string plant_crc(std::string data, std::size_t k)
{
    return data.replace(k, 4, be32(png_crc("iTXt" + data.substr(0, k))));
}

class Chunkmend : public ::testing::TestWithParam<build> {
protected:
    void SetUp() override
    {
        if (!runs_here(GetParam()))
            GTEST_SKIP() << "this CPU has no movbe: chunkmend-movbe cannot run here";
    }

    std::string mend(const std::string &input)
    {
        program_run run;
        run.args = {GetParam().path};
        run.input = input;
        const program_result result = run_program(run);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.err, "");
        return result.out;
    }
};

struct stream_case {
    std::string name;
    std::string input;
    std::string expected;
    // Under valgrind: every other first-match row, behind each number of hopeless
    // chunks in turn, and every other row of the rest.
    bool in_valgrind_sample = true;
};

bool runs_now(const stream_case &c)
{
    return !programs_are_wrapped() || c.in_valgrind_sample;
}

// The pieces that most stream cases are built of.
struct stream_parts {
    std::string head = png_signature() + ihdr;
    std::string tail = idat + iend;
    std::string good_itxt = png_chunk("iTXt", itxt_data);
    std::string short_itxt =
        png_chunk("iTXt", itxt_data, static_cast<std::int64_t>(itxt_data.size()) - 2);
};

// A row run as it is and behind hopeless chunks: its stream after the head.
struct first_match_row {
    const char *name;
    std::string body, expected;
};

// Chance matches: a longer length is taken only where a chunk header, or the
// end of the input within 8 bytes, follows its CRC.
std::vector<first_match_row> chance_match_rows(const std::string &tail)
{
    const auto chance = [](const std::string &after_first) {
        return plant_crc(text(10, 'c') + "CRC!" + after_first + text(20, 'm'), 10);
    };
    const std::string no_header = chance("not a header");
    const std::string too_long = chance(be32(0x80000000u) + "tEXt");
    const std::string digit_in_type = chance(be32(5) + "tEX1");
    const std::string longest = chance(be32(0x7fffffffu) + "AZaz");
    const std::string several =
        plant_crc(plant_crc(plant_crc(text(10, 'c') + "CRC!" + "no head3r" + "CRC!" + "nor h3re" +
                                          "CRC!" + text(5, 'm'),
                                      10),
                            23),
                  35);
    const std::string chance_near_end = plant_crc(text(10, 'c') + "CRC!" + "7 bytes", 10);
    const auto itxt = [](const std::string &data, std::int64_t declared = -1) {
        return png_chunk("iTXt", data, declared);
    };
    const std::string stored_wrong =
        png_chunk_with_crc("iTXt", no_header, png_crc("iTXt" + no_header) ^ 1u, 5);
    return {
        {"chance_match_without_a_header_after_it", itxt(no_header, 5) + tail,
         itxt(no_header) + tail},
        {"chance_match_and_no_real_one", stored_wrong + tail, stored_wrong + tail},
        {"chance_match_before_a_length_over_2_31", itxt(too_long, 5) + tail, itxt(too_long) + tail},
        {"chance_match_before_a_type_with_a_digit", itxt(digit_in_type, 5) + tail,
         itxt(digit_in_type) + tail},
        {"chance_match_before_the_longest_length", itxt(longest, 5) + tail,
         be32(10) + itxt(longest, 5).substr(4) + tail},
        {"chance_matches_one_after_another", itxt(several, 5) + tail, itxt(several) + tail},
        {"chance_match_7_bytes_before_the_end", be32(5) + "iTXt" + chance_near_end,
         be32(10) + "iTXt" + chance_near_end},
    };
}

// The first of two adjacent CRC matches wins in each slot of a four-length round
// and in the single steps after the rounds (the input ends there). A chunk header
// follows the first match of each pair (the input ends after it in the single
// steps), and none the second.
std::vector<first_match_row> adjacent_match_rows(const std::string &tail)
{
    const std::string adjacent = adjacent_match_data(20);
    const std::string adjacent_tail = "iTXt" + adjacent + std::string("\0\0\0tEXt", 7);
    return {
        {"first_of_adjacent_matches_in_slot_1", be32(19) + adjacent_tail + tail,
         be32(20) + adjacent_tail + tail},
        {"first_of_adjacent_matches_in_slot_2", be32(18) + adjacent_tail + tail,
         be32(20) + adjacent_tail + tail},
        {"first_of_adjacent_matches_in_slot_3", be32(17) + adjacent_tail + tail,
         be32(20) + adjacent_tail + tail},
        {"first_of_adjacent_matches_in_slot_4", be32(16) + adjacent_tail + tail,
         be32(20) + adjacent_tail + tail},
        {"first_of_adjacent_matches_in_single_steps", be32(19) + "iTXt" + adjacent,
         be32(20) + "iTXt" + adjacent},
    };
}

// The earliest match wins over the true end, and a match at the declared length
// wins over a later one.
std::vector<first_match_row> earliest_match_rows(const std::string &tail)
{
    // Data holding, right after its first 20 bytes, the CRC of those 20: the
    // search must stop at that first match, not at the true end.
    const std::string early = text(20, 'k');
    const std::string decoy_data = early + be32(png_crc("iTXt" + early)) + text(10, 'q');
    const std::string decoy = png_chunk("iTXt", decoy_data, 18);
    const std::string decoy_tail = decoy.substr(4) + tail;
    const std::string stored_then_later = [&] {
        const std::string chunk = png_chunk("iTXt", itxt_data);
        const std::string idat_data = text(30, 'r');
        const std::string later_crc =
            be32(png_crc(chunk.substr(4) + be32(30) + "IDAT" + idat_data));
        return chunk + be32(30) + "IDAT" + idat_data + later_crc;
    }();
    // The same, but the bytes after the chunk are no chunk header: a match at the
    // declared length needs none.
    const std::string stored_then_no_header = [&] {
        const std::string chunk = png_chunk("iTXt", itxt_data);
        const std::string no_header = be32(0x80000000u) + "junk";
        return chunk + no_header + be32(png_crc(chunk.substr(4) + no_header));
    }();
    const std::string idat_300_kb = png_chunk("IDAT", text(300000, 'o'));
    const std::string itxt_300_kb = text(300000, 'p');
    return {
        {"first_match_wins", be32(18) + decoy_tail, be32(20) + decoy_tail},
        {"match_as_stored_before_a_later_one", stored_then_later + iend, stored_then_later + iend},
        {"match_as_stored_before_no_chunk_header", stored_then_no_header + tail,
         stored_then_no_header + tail},
        // The window reaches past the bytes buffered when the search starts.
        {"window_crosses_a_buffer_refill", idat_300_kb + png_chunk("iTXt", itxt_300_kb, 10) + iend,
         idat_300_kb + png_chunk("iTXt", itxt_300_kb) + iend},
    };
}

// Where a search must take the first of several matches: rows that run as they
// are, and again behind one and two hopeless chunks whose windows cover them,
// so that the index searches them too (behind two, with every match already
// hashed).
void add_first_match_cases(std::vector<stream_case> &cases, const stream_parts &parts)
{
    std::vector<first_match_row> rows;
    for (const auto &group : {chance_match_rows(parts.tail), adjacent_match_rows(parts.tail),
                              earliest_match_rows(parts.tail)})
        rows.insert(rows.end(), group.begin(), group.end());
    const std::string hopeless_front[] = {
        "", hopeless_itxt(text(9, 'u')), hopeless_itxt(text(9, 'u')) + hopeless_itxt(text(5, 'v'))};
    const char *fronts[] = {"", "_behind_one_hopeless", "_behind_two_hopeless"};
    const std::string &head = parts.head;
    std::size_t row_index = 0;
    for (const auto &row : rows) {
        for (std::size_t i = 0; i < 3; ++i)
            cases.push_back({std::string(row.name) + fronts[i], head + hopeless_front[i] + row.body,
                             head + hopeless_front[i] + row.expected,
                             row_index % 2 == 0 && row_index % 3 == i});
        ++row_index;
    }
}

// Streams without a search, or with one that finds its match at once; which
// chunk types are searched.
std::vector<stream_case> plain_stream_rows(const stream_parts &parts)
{
    const std::string &head = parts.head, &tail = parts.tail;
    const std::string &good_itxt = parts.good_itxt, &short_itxt = parts.short_itxt;
    const std::string empty_itxt = png_chunk("iTXt", "");
    return {
        {"empty_input", "", ""},
        {"shorter_than_signature", "\x89PNG\r", "\x89PNG\r"},
        {"signature_only", png_signature(), png_signature()},
        {"signature_not_checked", "NOTAPNG!" + idat + iend, "NOTAPNG!" + idat + iend},
        {"valid_stream_drops_bytes_after_iend", head + good_itxt + tail + "trailing bytes",
         head + good_itxt + tail},
        {"length_two_short_is_raised", head + short_itxt + tail, head + good_itxt + tail},
        {"zero_length_itxt_matching", head + empty_itxt + tail, head + empty_itxt + tail},
        {"type_differs_in_last_letter", head + png_chunk("iTXT", itxt_data, 40) + tail,
         head + png_chunk("iTXT", itxt_data, 40) + tail},
        {"type_case_differs",
         head + png_chunk("ITXT", itxt_data, 3) + png_chunk("itxt", itxt_data, 5) + tail,
         head + png_chunk("ITXT", itxt_data, 3) + png_chunk("itxt", itxt_data, 5) + tail},
        {"non_itxt_bad_crc", head + png_chunk_with_crc("tEXt", "abc", 7) + tail,
         head + png_chunk_with_crc("tEXt", "abc", 7) + tail},
        {"no_iend", head + short_itxt + idat, head + good_itxt + idat},
    };
}

// Searches that find nothing, and chunks whose declared or true length lies at or
// past the search's limit.
std::vector<stream_case> search_limit_rows(const stream_parts &parts)
{
    const std::string &head = parts.head, &tail = parts.tail;
    const std::string &good_itxt = parts.good_itxt, &short_itxt = parts.short_itxt;
    const std::string at_limit = std::string(max_itxt_length, 'x');
    const std::string over_limit = std::string(max_itxt_length + 1, 'y');
    const std::string after_big = short_itxt + iend;
    const std::string after_big_repaired = good_itxt + iend;
    const std::string hopeless = hopeless_itxt(text(50, 'h'));
    // Chunks whose true length lies just past, just at, or far past the search's limit.
    const std::string true_past_limit =
        png_chunk("iTXt", text(max_itxt_length + 1, 'c'), max_itxt_length);
    const std::string true_at_limit =
        png_chunk("iTXt", text(max_itxt_length, 'd'), max_itxt_length - 1);
    const std::string true_far_past_limit = png_chunk("iTXt", text(600000, 'e'), 100);
    const std::string two_mib = png_chunk("iTXt", text(2u << 20, 'f'));
    return {
        {"hopeless_then_repair", head + hopeless + short_itxt + tail,
         head + hopeless + good_itxt + tail},
        {"hopeless_to_end_of_input", head + hopeless + short_itxt, head + hopeless + good_itxt},
        {"at_limit_without_match", head + hopeless_itxt(at_limit) + after_big,
         head + hopeless_itxt(at_limit) + after_big_repaired},
        {"over_limit_passes_through",
         head + png_chunk("iTXt", over_limit, max_itxt_length + 1) + after_big,
         head + png_chunk("iTXt", over_limit, max_itxt_length + 1) + after_big_repaired},
        {"declared_2_mib_passes_through", head + two_mib + after_big,
         head + two_mib + after_big_repaired},
        {"true_length_one_past_limit", head + true_past_limit + iend,
         head + true_past_limit + iend},
        {"true_length_at_limit", head + true_at_limit + after_big,
         head + png_chunk("iTXt", text(max_itxt_length, 'd')) + after_big_repaired},
        {"true_length_far_past_limit", head + true_far_past_limit + iend,
         head + true_far_past_limit + iend},
    };
}

// Inputs that end inside a chunk: passed on as they are.
std::vector<stream_case> cut_short_rows(const stream_parts &parts)
{
    const std::string &head = parts.head;
    const std::string &good_itxt = parts.good_itxt, &short_itxt = parts.short_itxt;
    return {
        {"huge_length_to_end_of_input", head + be32(0xfffffff0u) + "iTXt" + "some data",
         head + be32(0xfffffff0u) + "iTXt" + "some data"},
        {"end_in_itxt_data", head + short_itxt.substr(0, 20), head + short_itxt.substr(0, 20)},
        {"end_in_itxt_crc", head + good_itxt.substr(0, good_itxt.size() - 1),
         head + good_itxt.substr(0, good_itxt.size() - 1)},
        {"end_in_chunk_header", head + idat.substr(0, 6), head + idat.substr(0, 6)},
        {"end_in_streamed_chunk", head + idat.substr(0, 30), head + idat.substr(0, 30)},
    };
}

std::vector<stream_case> build_stream_cases()
{
    const stream_parts parts;
    std::vector<stream_case> cases;
    add_first_match_cases(cases, parts);
    std::size_t row_index = 0;
    for (const auto &group :
         {plain_stream_rows(parts), search_limit_rows(parts), cut_short_rows(parts)}) {
        for (const stream_case &row : group) {
            cases.push_back(row);
            cases.back().in_valgrind_sample = row_index++ % 2 == 1;
        }
    }
    return cases;
}

// Built once: some inputs are megabytes long.
const std::vector<stream_case> &stream_cases()
{
    static const std::vector<stream_case> cases = build_stream_cases();
    return cases;
}

TEST_P(Chunkmend, StreamCases)
{
    for (const stream_case &c : stream_cases()) {
        if (!runs_now(c))
            continue;
        SCOPED_TRACE(c.name);
        const std::string out = mend(c.input);
        ASSERT_EQ(out.size(), c.expected.size());
        EXPECT_TRUE(same_bytes(out, c.expected));
    }
}

// Many chunks across several buffer refills, with repairs and hopeless iTXt
// chunks at shifting offsets and a chunk larger than any buffer.
// File mode decides as the filter does: the chance-match rows, repaired in place.
TEST_P(Chunkmend, ChanceMatchesInFileMode)
{
    scratch_dir dir;
    const std::string file = dir.file("chance.png");
    for (const stream_case &c : stream_cases()) {
        if (c.name.rfind("chance_", 0) != 0 || !runs_now(c))
            continue;
        SCOPED_TRACE(c.name);
        write_file(file, c.input);
        const program_result result = run_args({GetParam().path, file});
        // Damage left as it is (hopeless chunks, a file cut short) is told, with status 1.
        EXPECT_EQ(result.exit_status, result.err.empty() ? 0 : 1) << result.err;
        EXPECT_TRUE(same_bytes(read_file(file), c.expected));
    }
}

TEST_P(Chunkmend, LargeStreamAcrossRefills)
{
    std::string input = png_signature() + ihdr;
    std::string expected = input;
    for (int i = 0; i < 300; ++i) {
        const std::string data =
            std::string(12, '\0') + text(static_cast<std::size_t>(100 + i * 37) % 9000);
        const std::string plain =
            png_chunk("IDAT", text(static_cast<std::size_t>(i * 7919) % 70000, 'A'));
        input += plain;
        expected += plain;
        if (i % 3 == 0) {
            input += png_chunk("iTXt", data, static_cast<std::int64_t>(data.size()) - 1 - i % 5);
            expected += png_chunk("iTXt", data);
        } else if (i % 3 == 1) {
            input += hopeless_itxt(data);
            expected += hopeless_itxt(data);
        }
        if (i == 150) {
            const std::string huge = png_chunk("IDAT", std::string(3u << 20, 'z'));
            input += huge;
            expected += huge;
        }
    }
    input += iend;
    expected += iend;
    const std::string out = mend(input);
    ASSERT_EQ(out.size(), expected.size());
    EXPECT_TRUE(same_bytes(out, expected));
}

// Cut anywhere, the output is the cut input; a repair shows only once the
// chunk's true data and CRC are all there.
TEST_P(Chunkmend, StreamCutAtEveryByte)
{
    const std::string first =
        png_chunk("iTXt", itxt_data, static_cast<std::int64_t>(itxt_data.size()) - 3);
    const std::string second_data = std::string(12, '\0') + text(17, 'm');
    const std::string second = png_chunk("iTXt", second_data, 5);
    const std::string input = png_signature() + ihdr + first + idat + second + iend;
    const std::size_t first_at = png_signature().size() + ihdr.size();
    const std::size_t second_at = first_at + first.size() + idat.size();
    // Under valgrind, a sample: no input and all of it, every cut within a byte of the
    // signature's end or an iTXt chunk's start or end, the iTXt chunks' inner boundaries,
    // and a spread of the others.
    std::vector<std::size_t> near_a_boundary = {0, input.size()};
    for (const std::size_t at : {png_signature().size(), first_at, first_at + first.size(),
                                 second_at, second_at + second.size()})
        near_a_boundary.insert(near_a_boundary.end(), {at - 1, at, at + 1});
    // The end of each iTXt header, of the data and CRC its declared length names, and
    // the start of its true CRC.
    near_a_boundary.insert(near_a_boundary.end(),
                           {first_at + 8, first_at + 8 + itxt_data.size() - 3 + 4,
                            first_at + first.size() - 4, second_at + 8, second_at + 8 + 5 + 4,
                            second_at + second.size() - 4});
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
        if (!runs_in_sample(cut, 97) &&
            std::find(near_a_boundary.begin(), near_a_boundary.end(), cut) == near_a_boundary.end())
            continue;
        SCOPED_TRACE(cut);
        std::string expected = input.substr(0, cut);
        if (cut >= first_at + first.size())
            expected.replace(first_at, 4, be32(static_cast<std::uint32_t>(itxt_data.size())));
        if (cut >= second_at + second.size())
            expected.replace(second_at, 4, be32(static_cast<std::uint32_t>(second_data.size())));
        ASSERT_EQ(mend(input.substr(0, cut)), expected);
    }
}

TEST_P(Chunkmend, OwnOutputIsLeftUnchanged)
{
    std::size_t index = 0;
    for (const stream_case &c : stream_cases()) {
        if (!runs_now(c) || !runs_in_sample(index++, 4))
            continue;
        SCOPED_TRACE(c.name);
        const std::string once = mend(c.input);
        EXPECT_TRUE(same_bytes(mend(once), once));
    }
}

// The one input shape on which a second pass changes something: the first
// chunk's search finds nothing, the next chunk is repaired inside its window,
// and that repaired length completes a CRC match for the first chunk (a
// coincidence built here), followed by a chunk header. Each pass keeps the
// no-loss rule.
TEST_P(Chunkmend, RepairThatCompletesAnEarlierMatch)
{
    const std::string head = png_signature() + ihdr;
    const std::string first = hopeless_itxt(text(20, 'a'));
    const std::size_t first_type = head.size() + 4;
    const std::size_t second_at = head.size() + first.size();
    const std::string second = png_chunk("iTXt", itxt_data);
    // A tEXt chunk whose data holds, at planted_at, the first chunk's CRC as it
    // is once the second chunk is repaired, and then an empty tEXt chunk.
    std::string planted_data = text(10, 'f') + "CRC!" + png_chunk("tEXt", "");
    const std::size_t planted_at = second_at + second.size() + 8 + 10;
    std::string once = head + first + second + png_chunk("tEXt", planted_data) + iend;
    planted_data.replace(10, 4, be32(png_crc(once.substr(first_type, planted_at - first_type))));
    once = head + first + second + png_chunk("tEXt", planted_data) + iend;
    std::string input = once;
    input.replace(second_at, 4, be32(static_cast<std::uint32_t>(itxt_data.size()) - 3));
    ASSERT_TRUE(same_bytes(mend(input), once));
    std::string twice = once;
    twice.replace(head.size(), 4, be32(static_cast<std::uint32_t>(planted_at - first_type - 4)));
    EXPECT_TRUE(same_bytes(mend(once), twice));
}

// Streams built to make iTXt search windows overlap: short chunks whose CRC never
// matches, each searched to the end of the stream, with repairable chunks, other
// chunks and CRCs that later windows compare among them. The output must be that
// of the plain search, which steps every window byte by byte.
std::vector<std::pair<const char *, std::string>> overlapping_streams()
{
    std::string tiny_hopeless = png_signature();
    for (std::uint32_t i = 0; tiny_hopeless.size() < (48u << 10); ++i)
        tiny_hopeless += png_chunk_with_crc("iTXt", "", 0x9e3779b9u * (i + 1));

    std::string nested = png_signature() + ihdr;
    for (std::uint32_t i = 0; nested.size() < (256u << 10); ++i) {
        const std::string data =
            std::string(12, '\0') + text(i % 40, static_cast<char>('a' + i % 7));
        for (std::uint32_t k = 0; k < i % 5; ++k)
            nested += hopeless_itxt(data.substr(0, k * 3));
        nested += png_chunk(
            "iTXt", data,
            static_cast<std::int64_t>(data.size() - std::min<std::size_t>(data.size(), i % 9)));
        nested += png_chunk("IDAT", text(static_cast<std::size_t>(i * 7919) % 1500, 'A') +
                                        be32(png_crc("iTXt" + data.substr(0, i % 13))));
        if (i % 17 == 0)
            nested += hopeless_itxt(text(i % 300));
    }
    nested += iend;
    return {{"tiny_hopeless_chunks", tiny_hopeless}, {"nested_hopeless_and_repairable", nested}};
}

TEST_P(Chunkmend, OverlappingWindowsAsThePlainSearch)
{
    static const auto streams = overlapping_streams();
    static std::vector<std::string> expected;
    if (expected.empty()) {
        for (const auto &stream : streams)
            expected.push_back(reference::mend(stream.second));
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(streams[i].first);
        const std::string out = mend(streams[i].second);
        ASSERT_EQ(out.size(), expected[i].size());
        EXPECT_TRUE(same_bytes(out, expected[i]));
    }
}

// Seeded random streams of megabytes against the plain search: windows that
// cross buffer refills, and an index started again and again on fresh values.
TEST_P(Chunkmend, RandomStreamsAsThePlainSearch)
{
    struct random_case {
        std::string name, input, expected;
    };
    static const std::vector<random_case> cases = [] {
        std::vector<random_case> made = {
            {"mixed_1", random_streams::mixed_stream(1, 3u << 20), ""},
            {"mixed_2", random_streams::mixed_stream(2, 3u << 20), ""},
            {"restarting", random_streams::restarting_stream(3, 4u << 20, 30000), ""},
        };
        for (random_case &c : made)
            c.expected = reference::mend(c.input);
        return made;
    }();
    std::size_t index = 0;
    for (const random_case &c : cases) {
        // Under valgrind, the first stream: megabytes at half a second a step of its own.
        if (!runs_in_sample(index++, 3))
            continue;
        SCOPED_TRACE(c.name);
        const std::string out = mend(c.input);
        ASSERT_EQ(out.size(), c.expected.size());
        EXPECT_TRUE(same_bytes(out, c.expected));
    }
}

// The stored CRC for a chunk of this type and data that is wrong for it, and
// that makes the CRC-32 of type, data, stored CRC and `after` (up to the next
// chunk's type) zero. Hopeless chunks joined so all need one CRC term, so a
// position matches all of their windows or none: none, but by a 2^-32 chance.
std::uint32_t joining_crc(const std::string &type_and_data, const std::string &after)
{
    const z_crc_t *table = get_crc_table();
    std::uint8_t inverse_top[256];
    for (int i = 0; i < 256; ++i)
        inverse_top[table[i] >> 24] = static_cast<std::uint8_t>(i);
    // The register before the table step over `byte` that gave `reg`.
    const auto unstep = [&](std::uint32_t reg, unsigned char byte) {
        const std::uint8_t i = inverse_top[reg >> 24];
        return ((reg ^ static_cast<std::uint32_t>(table[i])) << 8) |
               static_cast<std::uint8_t>(i ^ byte);
    };
    std::uint32_t target = 0xffffffffu; // the register after `after`: a CRC-32 of zero
    for (auto byte = after.rbegin(); byte != after.rend(); ++byte)
        target = unstep(target, static_cast<unsigned char>(*byte));
    for (int i = 0; i < 4; ++i)
        target = unstep(target, 0);
    const std::uint32_t before = ~png_crc(type_and_data);
    return __builtin_bswap32(before ^ target);
}

// Megabytes of short hopeless chunks with repairable ones among them: windows of
// the full 500000 bytes, each overlapping the next, far past what the plain
// search can check in a test. The output is known by construction.
TEST_P(Chunkmend, LongStreamOfOverlappingWindows)
{
    static const std::pair<std::string, std::string> stream = [] {
        const std::string text = std::string("Comment\0\0\0\0\0", 12) + "words words words";
        const std::string repairable_data = text + "and more";
        const std::string repairable = png_chunk(
            "iTXt", repairable_data, static_cast<std::int64_t>(repairable_data.size()) - 2);
        const std::string filler_idat = png_chunk("IDAT", std::string(200, 'z'));
        std::string unit;
        for (std::size_t k = 0; k < 5; ++k) {
            const std::string data = text.substr(0, k * 5);
            const std::string after = k + 1 < 5 ? be32(static_cast<std::uint32_t>((k + 1) * 5))
                                                : repairable + filler_idat + be32(0);
            unit += png_chunk_with_crc("iTXt", data, joining_crc("iTXt" + data, after));
        }
        std::string input = png_signature() + ihdr;
        std::string expected = input;
        const std::string repaired = png_chunk("iTXt", repairable_data);
        const std::string expected_unit = unit + repaired + filler_idat;
        unit += repairable + filler_idat;
        while (input.size() < (3u << 19)) {
            input += unit;
            expected += expected_unit;
        }
        return std::make_pair(input, expected);
    }();
    const std::string out = mend(stream.first);
    ASSERT_EQ(out.size(), stream.second.size());
    EXPECT_TRUE(same_bytes(out, stream.second));
}

// The offset in /proc/self/mem of `bytes`, which end where an unmapped page
// starts: a child that reads them on its standard input gets them, then EIO.
long long bytes_before_a_read_error(const std::string &bytes)
{
    const long page = sysconf(_SC_PAGESIZE);
    if (bytes.size() > static_cast<std::size_t>(page))
        return -1;
    // Two pages over a one-page file: the second stays reserved, and unreadable.
    const int fd = memfd_create("before-a-read-error", 0);
    if (fd < 0 || ftruncate(fd, page) != 0)
        return -1;
    void *pages = mmap(nullptr, 2 * static_cast<std::size_t>(page), PROT_READ | PROT_WRITE,
                       MAP_SHARED, fd, 0);
    close(fd);
    if (pages == MAP_FAILED)
        return -1;
    char *end = static_cast<char *>(pages) + page;
    bytes.copy(end - bytes.size(), bytes.size());
    return static_cast<long long>(reinterpret_cast<std::uintptr_t>(end - bytes.size()));
}

// A failure is never reported as success: a lost write or an unreadable input
// gets one line and status 1; what was read is still written first. A write
// error outweighs a read error, and ends the reading.
TEST_P(Chunkmend, ReportsReadAndWriteErrors)
{
    const std::string stream =
        png_signature() + ihdr +
        png_chunk("iTXt", itxt_data, static_cast<std::int64_t>(itxt_data.size()) - 2) +
        png_chunk("IDAT", text(200000, 'A')) + iend;
    static const std::string head = stream.substr(0, 3000);
    static const long long head_at = bytes_before_a_read_error(head);
    ASSERT_GE(head_at, 0);
    struct failure_case {
        const char *name;
        std::function<void(program_run &)> setup;
        std::string err; // after the program's name
        int status;
        std::string out; // when checked
    };
    const auto read_error_after_head = [](program_run &r) {
        r.stdin_path = "/proc/self/mem";
        r.stdin_offset = head_at;
    };
    const failure_case cases[] = {
        {"success_is_silent", [](program_run &) {}, "", 0, reference::mend(stream)},
        {"full_disk", [](program_run &r) { r.stdout_path = "/dev/full"; },
         ": write error: No space left on device\n", 1, ""},
        {"closed_stdout", [](program_run &r) { r.close_stdout = true; },
         ": write error: Bad file descriptor\n", 1, ""},
        {"small_output_to_full_disk",
         [](program_run &r) {
             r.input = png_signature();
             r.stdout_path = "/dev/full";
         },
         ": write error: No space left on device\n", 1, ""},
        {"stdin_is_a_directory", [](program_run &r) { r.stdin_path = "/"; },
         ": read error: Is a directory\n", 1, ""},
        {"read_error_midstream", read_error_after_head, ": read error: Input/output error\n", 1,
         reference::mend(head)},
        {"write_error_outweighs_read_error",
         [&](program_run &r) {
             read_error_after_head(r);
             r.stdout_path = "/dev/full";
         },
         ": write error: No space left on device\n", 1, ""},
        {"endless_input_stops_at_write_error",
         [](program_run &r) {
             r.stdin_path = "/dev/zero";
             r.stdout_path = "/dev/full";
             r.deadline_ms = 30000;
         },
         ": write error: No space left on device\n", 1, ""},
    };
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.name);
        program_run run;
        run.args = {GetParam().path};
        run.input = stream;
        c.setup(run);
        const program_result result = run_program(run);
        EXPECT_EQ(result.err, c.err.empty() ? "" : GetParam().program + c.err);
        EXPECT_EQ(result.exit_status, c.status);
        EXPECT_EQ(result.signal, 0);
        if (!c.out.empty()) {
            EXPECT_TRUE(same_bytes(result.out, c.out));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, Chunkmend, ::testing::ValuesIn(builds),
                         [](const ::testing::TestParamInfo<build> &b) {
                             return std::string(b.param.name);
                         });

// A real image: the repaired file decodes, the broken one does not.
TEST(ChunkmendImage, RepairedImagePassesPngcheck)
{
    std::string raw_rows;
    for (int row = 0; row < 4; ++row)
        raw_rows += std::string(1, '\0') + "\x10\x40\x80\xf0"; // no filter, 4 gray pixels
    std::string compressed(compressBound(static_cast<uLong>(raw_rows.size())), '\0');
    uLongf compressed_size = static_cast<uLongf>(compressed.size());
    ASSERT_EQ(compress(reinterpret_cast<Bytef *>(compressed.data()), &compressed_size,
                       reinterpret_cast<const Bytef *>(raw_rows.data()),
                       static_cast<uLong>(raw_rows.size())),
              Z_OK);
    compressed.resize(compressed_size);
    const std::string header = png_chunk("IHDR", std::string("\0\0\0\4\0\0\0\4\x08\0\0\0\0", 13));
    const std::string words = std::string("Description\0\0\0\0", 15) + "a small gray square";
    const std::string good =
        png_signature() + header + png_chunk("iTXt", words) + png_chunk("IDAT", compressed) + iend;
    const std::string broken =
        png_signature() + header +
        png_chunk("iTXt", words, static_cast<std::int64_t>(words.size()) - 4) +
        png_chunk("IDAT", compressed) + iend;

    scratch_dir dir;
    program_run run;
    run.args = {CHUNKMEND_PATH};
    run.input = broken;
    const std::string repaired = run_program(run).out;
    EXPECT_TRUE(same_bytes(repaired, good));
    write_file(dir.file("broken.png"), broken);
    write_file(dir.file("repaired.png"), repaired);
    EXPECT_NE(run_args({"/usr/bin/pngcheck", "-q", dir.file("broken.png")}).exit_status, 0);
    const program_result check = run_args({"/usr/bin/pngcheck", dir.file("repaired.png")});
    EXPECT_EQ(check.exit_status, 0) << check.out;
}

// MOVBE instructions in a program's disassembly (the mnemonic itself, not cmovbe).
int movbe_count(const char *path)
{
    const program_result dump = run_args({"/usr/bin/objdump", "-d", "--no-show-raw-insn", path});
    EXPECT_EQ(dump.exit_status, 0) << dump.err;
    int count = 0;
    for (std::size_t at = dump.out.find("\tmovbe "); at != std::string::npos;
         at = dump.out.find("\tmovbe ", at + 1))
        ++count;
    return count;
}

TEST(ChunkmendBuilds, LinkOnlyZlibLibdeflateAndLibc)
{
    if (PEEKTOOLS_SANITIZED)
        GTEST_SKIP() << "sanitizer builds link their runtimes too";
    EXPECT_EQ(needed_libraries(CHUNKMEND_PATH), "libz.so.1 libdeflate.so.0 libc.so.6 ");
    EXPECT_EQ(needed_libraries(CHUNKMEND_MOVBE_PATH), "libz.so.1 libdeflate.so.0 libc.so.6 ");
}

TEST(ChunkmendBuilds, OnlyTheMovbeBuildUsesMovbe)
{
    EXPECT_EQ(movbe_count(CHUNKMEND_PATH), 0);
    if (PEEKTOOLS_SANITIZED)
        GTEST_SKIP() << "sanitizer builds check each byte load alone: no MOVBE to find";
#ifndef __OPTIMIZE__
    GTEST_SKIP() << "an unoptimized build loads big-endian words byte by byte: no MOVBE to find";
#endif
    EXPECT_GT(movbe_count(CHUNKMEND_MOVBE_PATH), 0);
}

} // namespace

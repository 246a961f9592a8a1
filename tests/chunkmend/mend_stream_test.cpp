// The filter's routine in process, on streams that fail partway: it reports the
// failure and never success, and writes everything it read before a read error.
#include "fixtures.h"
#include "crc_index.h"
#include "itxt_mend.h"
#include "random_streams.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

using namespace fixtures;

// A stream over a string that fails with `error` once `limit` bytes have passed.
struct failing_stream {
    std::string bytes; // read from, or written to
    std::size_t at;
    std::size_t limit;
    int error;
};

ssize_t read_failing(void *cookie, char *buffer, std::size_t size)
{
    auto &s = *static_cast<failing_stream *>(cookie);
    if (s.at >= s.limit) {
        errno = s.error;
        return -1;
    }
    const std::size_t count = std::min({size, s.limit - s.at, s.bytes.size() - s.at});
    std::memcpy(buffer, s.bytes.data() + s.at, count);
    s.at += count;
    return static_cast<ssize_t>(count);
}

ssize_t write_failing(void *cookie, const char *buffer, std::size_t size)
{
    auto &s = *static_cast<failing_stream *>(cookie);
    const std::size_t count = std::min(size, s.limit - s.bytes.size());
    s.bytes.append(buffer, count);
    if (count < size) {
        errno = s.error;
        return count ? static_cast<ssize_t>(count) : -1;
    }
    return static_cast<ssize_t>(count);
}

std::FILE *open_failing(failing_stream &s, const char *mode)
{
    cookie_io_functions_t functions{};
    functions.read = read_failing;
    functions.write = write_failing;
    return fopencookie(&s, mode, functions);
}

// Runs the filter from source to sink, both through stdio streams.
mend_result mend_between(failing_stream &source, failing_stream &sink)
{
    std::FILE *in = open_failing(source, "r");
    std::FILE *out = open_failing(sink, "w");
    if (!in || !out)
        std::abort();
    mend_settings settings;
    settings.out = out;
    const mend_result result = mend_stream(in, settings);
    std::fclose(in);
    std::fclose(out);
    return result;
}

const std::string itxt_data = std::string("Comment\0\0\0\0\0", 12) + "some words to search through";

std::string sample_stream()
{
    return png_signature() + png_chunk("IHDR", std::string(13, '\1')) +
           png_chunk("iTXt", itxt_data, static_cast<std::int64_t>(itxt_data.size()) - 3) +
           png_chunk("IDAT", std::string(3000, 'z')) + png_chunk("iTXt", itxt_data) +
           png_chunk("IEND", "");
}

std::string repaired_stream()
{
    std::string out = sample_stream();
    out.replace(33, 4, be32(static_cast<std::uint32_t>(itxt_data.size())));
    return out;
}

TEST(MendStream, ReportsAWriteErrorWhereverTheOutputFails)
{
    const std::string input = sample_stream();
    const std::string expected = repaired_stream();
    for (std::size_t limit = 0; limit <= expected.size(); ++limit) {
        SCOPED_TRACE(limit);
        failing_stream source{input, 0, SIZE_MAX, 0};
        failing_stream sink{"", 0, limit, ENOSPC};
        const mend_result result = mend_between(source, sink);
        if (limit == expected.size()) {
            EXPECT_EQ(result.outcome, mend_outcome::success);
            EXPECT_EQ(result.repaired, 1u);
            EXPECT_TRUE(same_bytes(sink.bytes, expected));
        } else {
            ASSERT_EQ(result.outcome, mend_outcome::write_error);
            EXPECT_EQ(result.error, ENOSPC);
        }
    }
}

TEST(MendStream, WritesWhatWasReadBeforeAReadError)
{
    const std::string input = sample_stream();
    const std::string repaired = repaired_stream();
    const std::size_t repaired_by = 8 + 25 + 12 + itxt_data.size(); // the first iTXt's end
    for (std::size_t limit = 0; limit < input.size(); ++limit) {
        SCOPED_TRACE(limit);
        failing_stream source{input, 0, limit, EIO};
        failing_stream sink{"", 0, SIZE_MAX, 0};
        const mend_result result = mend_between(source, sink);
        ASSERT_EQ(result.outcome, mend_outcome::read_error);
        EXPECT_EQ(result.error, EIO);
        const std::string &whole = limit >= repaired_by ? repaired : input;
        EXPECT_TRUE(same_bytes(sink.bytes, whole.substr(0, limit)));
    }
}

// Every value hashed is evicted again: on each new index, and when the next run
// starts. A value left behind would stay for good, and enough of them fill the
// table, on which hashing never ends.
TEST(CrcIndex, NothingStaysBehind)
{
    const std::string streams[] = {random_streams::restarting_stream(7, 1500000, 30000),
                                   random_streams::mixed_stream(8, 1500000)};
    for (const std::string &stream : streams) {
        std::FILE *in = fmemopen(const_cast<char *>(stream.data()), stream.size(), "rb");
        std::FILE *out = std::fopen("/dev/null", "wb");
        ASSERT_TRUE(in && out);
        mend_settings settings;
        settings.out = out;
        EXPECT_EQ(mend_stream(in, settings).outcome, mend_outcome::success);
        std::fclose(in);
        std::fclose(out);
        EXPECT_GT(crc_index_size(), 0u); // the last index is still live
        crc_index_start();
        EXPECT_EQ(crc_index_size(), 0u);
    }
}

// The chunk CRC equals zlib's on random spans at every alignment, short and long.
TEST(ChunkCrc, AgreesWithZlib)
{
    random_streams::generator rng(5);
    const std::string bytes = random_streams::random_bytes(rng, 1u << 20);
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    for (std::size_t offset = 0; offset < 64; ++offset) {
        for (std::size_t size = 0; size < 2000; size += size < 200 ? 1 : 97) {
            ASSERT_EQ(chunk_crc(data + offset, size),
                      static_cast<std::uint32_t>(crc32(0, data + offset, static_cast<uInt>(size))))
                << offset << " " << size;
        }
    }
    for (const std::size_t size : {65536u, 499991u, 1000000u})
        EXPECT_EQ(chunk_crc(data + 7, size),
                  static_cast<std::uint32_t>(crc32(0, data + 7, static_cast<uInt>(size))));
}

// The search index multiplies modulo the CRC polynomial; zlib's own product is
// the reference, for the portable multiply and the PCLMULQDQ one.
TEST(CrcMultiply, AgreesWithZlib)
{
    crc_index_start();
    std::vector<std::uint32_t (*)(std::uint32_t, std::uint32_t)> multiplies = {
        crc_multiply_portable};
    if (crc_have_pclmul())
        multiplies.push_back(crc_multiply_pclmul);
    std::uint32_t a = 1, b = 0x80000000u;
    for (int i = 0; i < 20000; ++i) {
        for (auto multiply : multiplies)
            ASSERT_EQ(multiply(a, b), static_cast<std::uint32_t>(crc32_combine_op(a, 0, b)))
                << a << " " << b;
        a = a * 1664525u + 1013904223u;
        b = b * 22695477u + 1u;
    }
    // x^-8 times x^8 is 1 (x^0 is the top bit in this order).
    for (auto multiply : multiplies)
        EXPECT_EQ(multiply(0x6567cb95u, static_cast<std::uint32_t>(crc32_combine_gen(1))),
                  0x80000000u);
}

} // namespace

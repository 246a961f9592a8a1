// Writes the small sample inputs that the demo runs the programs on.
// Usage: make_samples DIR
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

using bytes = std::vector<unsigned char>;

void put_le(bytes &out, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void put_text(bytes &out, const char *text)
{
    for (; *text; ++text)
        out.push_back(static_cast<unsigned char>(*text));
}

struct v20_fields {
    const char *magic;
    std::uint8_t first_block_offset;
    std::uint32_t cblock_len;
    std::uint64_t dblock_len, eblock_len, old_size, new_size;
    std::int64_t mtime;
    std::uint32_t mode;
    std::int32_t uid, gid;
    std::uint16_t encoding;
};

bytes v20_record(const v20_fields &f)
{
    bytes out;
    put_text(out, f.magic);
    put_le(out, f.first_block_offset, 1);
    put_le(out, f.cblock_len, 4);
    put_le(out, f.dblock_len, 8);
    put_le(out, f.eblock_len, 8);
    put_le(out, f.old_size, 8);
    put_le(out, f.new_size, 8);
    put_le(out, static_cast<std::uint64_t>(f.mtime), 8);
    put_le(out, f.mode, 4);
    put_le(out, static_cast<std::uint32_t>(f.uid), 4);
    put_le(out, static_cast<std::uint32_t>(f.gid), 4);
    put_le(out, f.encoding, 2);
    return out;
}

bool write_file(const std::string &path, const bytes &content)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    return std::fclose(file) == 0 && written;
}

// Encoding words: five bits per block, the lowest set bit names the encoding.
constexpr std::uint16_t control_bzip2 = 1u << 1;
constexpr std::uint16_t diff_zeros = 1u << 9;
constexpr std::uint16_t diff_xz = 1u << 8;
constexpr std::uint16_t extra_none = 1u << 10;
constexpr std::uint16_t extra_zeros = 1u << 14;

bytes patch_v20()
{
    bytes out = v20_record({"BSDIFF4U", 67, 24, 8, 16, 4096, 4200, 0, 0100644, 1000, 1000,
                            control_bzip2 | diff_zeros | extra_none});
    out.resize(67 + 24, 0);
    put_le(out, 4096, 8); // the diff block: a run of 4096 zero bytes
    out.resize(out.size() + 16, 0x5a);
    return out;
}

bytes patch_v21()
{
    bytes out;
    put_text(out, "BSDIFF4V");
    put_le(out, 32, 1);    // first block offset
    put_le(out, 12, 1);    // control block length
    put_le(out, 300, 2);   // diff block length
    put_le(out, 8, 2);     // extra block length
    put_le(out, 1500, 2);  // old file length
    put_le(out, 1520, 2);  // new file length
    put_le(out, 0100755, 4);
    put_le(out, 0, 4);
    put_le(out, 0, 4);
    put_le(out, control_bzip2 | diff_xz | extra_zeros, 2);
    out.resize(32 + 12 + 300, 0);
    put_le(out, 20, 8); // the extra block: a run of 20 zero bytes
    return out;
}

bytes record_dir()
{
    return v20_record({"DIR_V20U", 67, 0, 0, 0, 0, 0, 0, 040755, 1000, 100, 0});
}

bytes record_full()
{
    return v20_record({"FULLV20U", 67, 0, 0, 0, 0, 0, 1700000000, 0100644, 0, 0, 1u | 1u << 5 | 1u << 10});
}

void put_be32(bytes &out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

// A PNG chunk with its true CRC; `declared` is what its length field says.
void put_chunk(bytes &out, const char *type, const bytes &data, std::uint32_t declared)
{
    put_be32(out, declared);
    bytes type_and_data;
    put_text(type_and_data, type);
    type_and_data.insert(type_and_data.end(), data.begin(), data.end());
    out.insert(out.end(), type_and_data.begin(), type_and_data.end());
    put_be32(out, static_cast<std::uint32_t>(
                      crc32(crc32(0, nullptr, 0), type_and_data.data(),
                            static_cast<uInt>(type_and_data.size()))));
}

void put_chunk(bytes &out, const char *type, const bytes &data)
{
    put_chunk(out, type, data, static_cast<std::uint32_t>(data.size()));
}

// A valid 8x8 grayscale image whose iTXt chunk declares 4 bytes too few.
bytes png_broken_itxt()
{
    bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    bytes header;
    put_be32(header, 8); // width
    put_be32(header, 8); // height
    header.insert(header.end(), {8, 0, 0, 0, 0}); // 8-bit gray, no interlace
    put_chunk(out, "IHDR", header);

    bytes text;
    put_text(text, "Comment");
    text.insert(text.end(), {0, 0, 0, 0, 0}); // keyword end, no compression, no language
    put_text(text, "repaired by chunkmend");
    put_chunk(out, "iTXt", text, static_cast<std::uint32_t>(text.size() - 4));

    bytes rows;
    for (int y = 0; y < 8; ++y) {
        rows.push_back(0); // filter: none
        for (int x = 0; x < 8; ++x)
            rows.push_back(static_cast<unsigned char>((x + y) * 16));
    }
    bytes compressed(compressBound(static_cast<uLong>(rows.size())));
    uLongf compressed_size = static_cast<uLongf>(compressed.size());
    compress(compressed.data(), &compressed_size, rows.data(), static_cast<uLong>(rows.size()));
    compressed.resize(compressed_size);
    put_chunk(out, "IDAT", compressed);
    put_chunk(out, "IEND", {});
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_samples DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    struct sample {
        const char *name;
        bytes content;
    };
    const sample samples[] = {
        {"v20.patch", patch_v20()},
        {"v21.patch", patch_v21()},
        {"dir.patch", record_dir()},
        {"full.patch", record_full()},
        {"broken-itxt.png", png_broken_itxt()},
    };
    for (const sample &s : samples) {
        if (!write_file(dir + "/" + s.name, s.content)) {
            std::fprintf(stderr, "make_samples: cannot write %s/%s\n", dir.c_str(), s.name);
            return 1;
        }
    }
    return 0;
}

// Writes the small sample inputs that the demo runs the programs on.
// Usage: make_samples DIR
#include "fixtures.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <zlib.h>

namespace {

using namespace fixtures;

std::string patch_v20()
{
    std::string out = v20_bytes({.cblock_len = 24,
                                 .dblock_len = 8,
                                 .eblock_len = 16,
                                 .old_size = 4096,
                                 .new_size = 4200,
                                 .mode = 0100644,
                                 .gid = 1000,
                                 .encoding = control_bzip2 | diff_zeros | extra_none});
    // Fills up to 91 bytes, the 67-byte header plus cblock_len 24, so that the diff block comes
    // next. The zero filler is no real bzip2 stream; the header dump does not decode it.
    out.resize(67 + 24, '\0');
    put_le(out, 4096, 8); // the diff block: a run of 4096 zero bytes
    out.resize(out.size() + 16, '\x5a');
    return out;
}

std::string patch_v21()
{
    std::string out = v21_bytes({.cblock_len = 12,
                                 .dblock_len = 300,
                                 .eblock_len = 8,
                                 .old_size = 1500,
                                 .new_size = 1520,
                                 .mode = 0100755,
                                 .uid = 0,
                                 .gid = 0,
                                 .encoding = control_bzip2 | diff_xz | extra_zeros});
    // Ends at 344, where the extra block starts. A dblock_len of 300 needs both bytes of its
    // 16-bit field, while cblock_len has to stay within 255.
    out.resize(32 + 12 + 300, '\0');
    put_le(out, 20, 8); // the extra block: a run of 20 zero bytes
    return out;
}

std::string record_dir()
{
    // dump_patch_file prints only the magic, mode and owner for this magic, so no block bytes are
    // added.
    return v20_bytes({.magic = "DIR_V20U",
                      .cblock_len = 0,
                      .dblock_len = 0,
                      .eblock_len = 0,
                      .old_size = 0,
                      .new_size = 0,
                      .mode = 040755,
                      .encoding = 0});
}

std::string record_full()
{
    // The byte after the magic is first_block_offset, left here at its default, and also the
    // layout selector that dump_patch_file tests.
    return v20_bytes({.magic = "FULLV20U",
                      .cblock_len = 0,
                      .dblock_len = 0,
                      .eblock_len = 0,
                      .old_size = 0,
                      .new_size = 0,
                      .mtime = 0,
                      .mode = 0100644,
                      .uid = 0,
                      .gid = 0});
}

// A valid 8x8 grayscale image whose iTXt chunk declares 4 bytes too few.
std::string png_broken_itxt()
{
    std::string header = be32(8) + be32(8);   // width, height
    // The length 5 is spelled out because the literal holds null bytes, at which a plain
    // conversion would stop. IHDR thus gets its 13 bytes.
    header += std::string("\x08\0\0\0\0", 5); // 8-bit gray, no interlace
    // Keyword, its end, no compression, no language, no translated keyword, text.
    const std::string text = std::string("Comment\0\0\0\0\0", 12) + "repaired by chunkmend";

    std::string rows;
    for (int y = 0; y < 8; ++y) {
        // A row is 9 bytes, this one and 8 pixels, so 72 in all; the brightest pixel is (7 + 7) *
        // 16 = 224, within a byte.
        rows.push_back('\0'); // filter: none
        for (int x = 0; x < 8; ++x)
            rows.push_back(static_cast<char>((x + y) * 16));
    }
    std::string compressed(compressBound(static_cast<uLong>(rows.size())), '\0');
    // Goes in as the buffer's capacity and comes back as the compressed size, to which the string
    // is then cut so that IDAT carries no padding.
    uLongf compressed_size = static_cast<uLongf>(compressed.size());
    compress(reinterpret_cast<Bytef *>(compressed.data()), &compressed_size,
             reinterpret_cast<const Bytef *>(rows.data()), static_cast<uLong>(rows.size()));
    compressed.resize(compressed_size);

    // The iTXt data is 12 + 21 = 33 bytes long, but 29 is declared.
    return png_signature() + png_chunk("IHDR", header) +
           png_chunk("iTXt", text, static_cast<std::int64_t>(text.size()) - 4) +
           png_chunk("IDAT", compressed) + png_chunk("IEND", "");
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
        std::string content;
    };
    const sample samples[] = {
        {"v20.patch", patch_v20()},
        {"v21.patch", patch_v21()},
        {"dir.patch", record_dir()},
        {"full.patch", record_full()},
        {"broken-itxt.png", png_broken_itxt()},
    };
    for (const sample &s : samples) {
        // The first failure ends the run; samples already saved stay in place.
        if (!save(dir + "/" + s.name, s.content)) {
            std::fprintf(stderr, "make_samples: cannot write %s/%s\n", dir.c_str(), s.name);
            return 1;
        }
    }
    return 0;
}

// Writes seed corpora for the fuzz targets: patch headers of every kind and PNG
// streams with good, short, hopeless and oversized iTXt chunks.
// Usage: make_seeds PATCH_DIR PNG_DIR
#include "compressed_blocks.h"
#include "fixtures.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace fixtures;

v20_fields v20(const char *magic, std::uint32_t cblock_len, std::uint64_t dblock_len,
               std::uint16_t encoding, std::int64_t mtime)
{
    return {.magic = magic,
            .cblock_len = cblock_len,
            .dblock_len = dblock_len,
            .eblock_len = 16,
            .mtime = mtime,
            .mode = 0100644,
            .encoding = encoding};
}

v21_fields v21(const char *magic, std::uint16_t encoding)
{
    return {.magic = magic,
            .cblock_len = 4,
            .dblock_len = 8,
            .eblock_len = 8,
            .old_size = 500,
            .new_size = 600,
            .mode = 0755,
            .encoding = encoding};
}

// A patch whose three blocks are streams of bzip2, gzip and xz, for the decoders.
std::string compressed_patch()
{
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "line " + std::to_string(i * i % 97) + " of the new file\n";
    const std::string control = bzip2_of(std::string(48, '\0'));
    const std::string diff = gzip_of(text);
    const std::string extra = xz_of(text);
    return v20_bytes({.cblock_len = static_cast<std::uint32_t>(control.size()),
                      .dblock_len = diff.size(),
                      .eblock_len = extra.size(),
                      .new_size = text.size(),
                      .encoding = control_bzip2 | 1u << 7 | extra_xz}) +
           control + diff + extra;
}

std::string with_tail(std::string header, std::size_t size)
{
    header.resize(size, '\0');
    header[size - 3] = 7; // a zero count wherever a probe lands
    return header;
}

// A chunk whose stored CRC is the true one with some bits flipped.
std::string chunk(const std::string &type, const std::string &data, std::int64_t declared = -1,
                  std::uint32_t crc_flip = 0)
{
    return png_chunk_with_crc(type, data, png_crc(type + data) ^ crc_flip, declared);
}

// Headers of each layout and kind, whole, cut short and with blocks after them.
std::vector<std::string> patch_seeds()
{
    return {
        with_tail(v20_bytes(v20("BSDIFF4U", 8, 8, 0x0222 | 0x4000, 0)), 120),
        with_tail(v20_bytes(v20("BSDIFF4U", 8, 8, 0x0201 | 0x0400, 1700000000)), 100),
        v20_bytes(v20("BSDIFF4U", 0xffffffffu, 1, 0x4221, -5)),
        v20_bytes(v20("BSDIFF4U", 1, UINT64_MAX - 2, 0x4021, INT64_MAX)),
        v20_bytes(v20("BSDIFF4U", 1, 2, 0x0421, 0)).substr(0, 40),
        with_tail(v21_bytes(v21("BSDIFF4V", 0x4201)), 70),
        v21_bytes(v21("BSDIFF4V", 0x0421)).substr(0, 31),
        v20_bytes(v20("DIR_V20U", 0, 0, 0, 0)),
        with_tail(v20_bytes(v20("FULLV20U", 4, 4, 0x4201, 86400)), 100),
        with_tail(v21_bytes(v21("FULLV20U", 0x0222)), 60),
        "FULLV20U",
        "BSDIFF4",
        "NOTAPATCHFILE",
        compressed_patch(),
    };
}

// Sound files, iTXt lengths too short and too long, lying CRCs, a file cut short.
std::vector<std::string> png_seeds()
{
    const std::string signature = png_signature();
    const std::string ihdr = chunk("IHDR", std::string("\0\0\0\1\0\0\0\1\x08\0\0\0\0", 13));
    const std::string text = std::string("Comment\0\0\0\0\0", 12) + "seed text for the fuzzer";
    const std::string iend = chunk("IEND", "");
    return {
        signature + ihdr + chunk("iTXt", text) + chunk("IDAT", "xyz") + iend,
        signature + ihdr + chunk("iTXt", text, static_cast<std::int64_t>(text.size()) - 3) + iend,
        signature + ihdr + chunk("iTXt", text, -1, 0x1234) + chunk("iTXt", text, 4) + iend + "tail",
        signature + chunk("iTXt", "") + chunk("itxt", text, 2) + chunk("IDAT", "x", 0x7fffffff),
        signature + chunk("iTXt", text, 499988) + iend,
        signature + ihdr + chunk("iTXt", text, 10).substr(0, 30),
        "\x89PNG",
    };
}

// Recipes for the differential target: any bytes make a stream.
std::vector<std::string> recipe_seeds()
{
    std::vector<std::string> recipes;
    std::uint32_t state = 1;
    for (int i = 0; i < 8; ++i) {
        std::string recipe;
        for (int j = 0; j < 200 + 300 * i; ++j) {
            state = state * 1664525u + 1013904223u;
            recipe.push_back(static_cast<char>(state >> 24));
        }
        recipes.push_back(recipe);
    }
    return recipes;
}

bool save_all(const char *dir, const std::vector<std::string> &seeds)
{
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        if (!save(std::string(dir) + "/seed" + std::to_string(i), seeds[i]))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_seeds PATCH_DIR PNG_DIR RECIPE_DIR\n");
        return 2;
    }
    if (!save_all(argv[1], patch_seeds()) || !save_all(argv[2], png_seeds()) ||
        !save_all(argv[3], recipe_seeds()))
        return 1;
    // A hopeless chunk, a 300 KiB IDAT, then an iTXt chunk whose CRC lies 300 KiB
    // on (recipe op 254 twice), then a repairable one: windows across buffer refills.
    const std::string far_recipe =
        std::string("\x0a\x05\x01\x02", 4) + std::string("\xfe\x03\x07\x4b\x00\x09\x01", 7) +
        std::string("\xfe\x03\x07\x4b\x00\x08\x00", 7) + "\x64\x20\x05\x03" + "\x0a\x05\x01\x02";
    if (!save(std::string(argv[3]) + "/seed-far", far_recipe))
        return 1;
    return 0;
}

// What patchpeek's suites share: patches built from named fields, a run of
// patchpeek on one, and the lines of the header dump of the default fields.
#pragma once

#include "patch_header.h"
#include "fixtures.h"
#include "run_program.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace patchpeek_rows {

using namespace fixtures;

// Places an 8-byte zero count at a block's position, growing the file to reach it.
inline std::string with_count_at(std::string file, std::size_t position, std::uint64_t count)
{
    // std::string::replace throws std::out_of_range for a position past the end, so a short file
    // is grown first. The 0x77 filler keeps the gap from reading as zeros: a probe that lands
    // there by mistake prints a huge count instead of a believable 0.
    if (file.size() < position)
        file.resize(position, '\x77');
    std::string word;
    put_le(word, count, 8);
    // The replaced span is clipped to what the file still holds. A count placed right at the end
    // is appended whole, while one placed inside overwrites 8 bytes and keeps the rest.
    file.replace(position, std::min<std::size_t>(8, file.size() - position), word);
    return file;
}

inline std::string with_size(std::string file, std::size_t size)
{
    // Works both ways: a full header is cut to its first bytes, and a bare magic is padded with
    // zero bytes up to the size.
    file.resize(size, '\0');
    return file;
}

// Takes a plain function pointer, so a lambda passed here must capture nothing. Fields the change
// leaves alone keep their defaults, which the expected lines below rely on.
inline v20_fields v20_with(void (*change)(v20_fields &))
{
    v20_fields f;
    change(f);
    return f;
}

inline program_result peek(const std::string &content, std::string *path_out = nullptr)
{
    // Both statics are shared by all calls in the test program, so each call gets its own file
    // name, from case1.patch on, in one directory that lasts until exit.
    static int serial = 0;
    static scratch_dir dir;
    const std::string path = dir.file("case" + std::to_string(++serial) + ".patch");
    write_file(path, content);
    if (path_out)
        *path_out = path;
    return run_args({PATCHPEEK_PATH, path});
}

// Starts after the magic line, so that callers can put a BSDIFF4U or a FULLV20U line in front of
// the same text.
inline const char v20_default_lines[] = "First block offset:\t 67\n"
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

// Differs from the v20 text in its offset, 32, and in having no Mtime line.
inline const char v21_default_lines[] = "First block offset:\t 32\n"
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
inline std::vector<std::string> lines_of(const std::string &text)
{
    // A final newline adds no empty line: "a\nb\n" gives "a" and "b", and empty text gives no
    // lines. The last element is therefore the last line printed.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // Without a closing newline, end is npos and the length is huge; substr clips it to the
        // rest of the text.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

} // namespace patchpeek_rows

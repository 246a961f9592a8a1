// Any file content through patchpeek's header dump and its check, plain and
// decoding. Besides the sanitizers, checks that the status is the one its last line
// implies, that a header read in full prints its lines in their fixed order, that
// the check is silent exactly when it finds the file sound, each of its lines
// naming the file, and that decoding only adds lines after the plain check's.
#include "block_decoding.h"
#include "patch_check.h"
#include "patch_dump.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// The dump gets this name as an argument, and is_failure_line expects it between the parentheses
// of the short-header messages, so both must use the same constant.
constexpr char path[] = "fuzz.patch";

// Splits at each newline and drops it: "a\n\nb\n" gives "a", "" and "b", and empty text gives no
// lines.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            std::abort(); // every line ends with a newline
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// With a start position of 0, rfind can match only at index 0, so the rest of the text is not
// searched.
bool starts_with(const std::string &text, const char *prefix)
{
    return text.rfind(prefix, 0) == 0;
}

[[noreturn]] void fail(const char *what, const std::string &output)
{
    std::fprintf(stderr, "contract broken: %s\n%s", what, output.c_str());
    std::abort();
}

// Compares whole lines, not prefixes, so a line that merely begins like a failure does not count
// as one.
bool is_failure_line(const std::string &line)
{
    return line == "Magic: unknown (short)" || line == "Magic: unknown" ||
           line == "     numzeros:   error seeking" ||
           line == std::string("v2 magic, but short header (") + path + ")" ||
           line == std::string("v3 magic, but short header (") + path + ")";
}

// The labels of a full header, in order; optional ones may be missing.
struct label {
    const char *prefix;
    bool optional;
};

// The encoding and numzeros labels repeat, so only their position tells the blocks apart. Headers
// without a modification time share this table; check_order skips the two entries for it.
const label v20_labels[] = {
    {"First block offset:\t", false},
    {"Cblock length:   ", false},
    {"     encoding:   ", false},
    {"Dblock length:   ", false},
    {"     encoding:   ", false},
    {"     numzeros:   ", true},
    {"Eblock length:   ", false},
    {"     encoding:   ", false},
    {"     numzeros:   ", true},
    {"Old file length: ", false},
    {"New file length: ", false},
    {"Mtime:\t", false},
    {" (probably means there is a bug)", true},
    {"Mode:\t", false},
    {"Uid:\t", false},
    {"Gid:\t", false},
};

// Walks the labels with one cursor into the lines. A matching line moves the cursor on, a missing
// optional label is passed over, and a missing required one fails.
void check_order(const std::vector<std::string> &lines, std::size_t first, bool with_mtime,
                 bool seek_failed, const std::string &output)
{
    std::size_t at = first;
    for (const label &l : v20_labels) {
        if (!with_mtime && (starts_with(l.prefix, "Mtime") || starts_with(l.prefix, " (probably")))
            continue;
        if (at < lines.size() && starts_with(lines[at], l.prefix)) {
            ++at;
            continue;
        }
        if (l.optional)
            continue;
        // The line of a failed seek begins like a numzeros label, so it has been matched already
        // and the cursor stands at the end when the next required label comes up.
        if (seek_failed && at == lines.size())
            return; // the dump stops after a failed seek
        fail("header lines out of order", output);
    }
    if (at != lines.size())
        fail("extra lines after the header", output);
}

} // namespace

// The check's lines of the file by name, with decode or without; its status must
// be the one they imply, and each must name the file.
std::string checked(const std::string &name, block_decoder decode)
{
    char *out_data = nullptr;
    std::size_t out_size = 0;
    std::FILE *out = open_memstream(&out_data, &out_size);
    const int status = check_patch_file(name.c_str(), nullptr, decode, out);
    std::fclose(out);
    std::string output(out_data, out_size);
    std::free(out_data);
    if (status != check_sound && status != check_problem)
        fail("a readable file gets trouble from the check", output);
    const std::vector<std::string> lines = lines_of(output);
    if (lines.empty() != (status == check_sound))
        fail("the check's status does not match its lines", output);
    for (const std::string &line : lines) {
        if (!starts_with(line, (name + ": ").c_str()))
            fail("a check line that does not name the file", output);
    }
    return output;
}

// The check reads a file by its name: the bytes go into a memory file.
void check_contract(const std::uint8_t *data, std::size_t size)
{
    static const int fd = memfd_create("fuzz.patch", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        std::abort();
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    const std::string plain = checked(name, nullptr);
    const std::string decoding = checked(name, patchpeek_decode_block);
    if (decoding.compare(0, plain.size(), plain) != 0)
        fail("decoding changes the plain check's lines", plain + decoding);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    check_contract(data, size);
    static const std::uint8_t nothing = 0;
    // fmemopen may refuse a size of zero, so empty input is given as one dummy byte. The cast is
    // harmless because the stream is opened for reading only.
    std::FILE *file =
        fmemopen(const_cast<std::uint8_t *>(size ? data : &nothing), size ? size : 1, "rb");
    if (!file)
        std::abort();
    // Consumes the dummy byte, so the dump starts at the end of the input.
    if (!size)
        std::fgetc(file);
    char *out_data = nullptr;
    std::size_t out_size = 0;
    std::FILE *out = open_memstream(&out_data, &out_size);
    const int status = dump_patch_file(file, path, out);
    std::fclose(file);
    std::fclose(out);
    const std::string output(out_data, out_size);
    std::free(out_data);

    const std::vector<std::string> lines = lines_of(output);
    if (lines.empty())
        fail("no output", output);
    // The lines must not be empty here, as back() needs one. Status is -1 exactly when the last
    // line is a failure line, and 0 otherwise.
    if ((status != 0) != is_failure_line(lines.back()) || (status != 0 && status != -1))
        fail("status does not match the last line", output);

    const bool seek_failed = lines.back() == "     numzeros:   error seeking";
    auto magic_is = [&](const char *magic) {
        return size >= 8 && std::memcmp(data, magic, 8) == 0;
    };
    if (magic_is("BSDIFF4U") && size >= 67) {
        if (lines[0] != "Magic: BSDIFF4U (v2.0)")
            fail("v2.0 magic line", output);
        check_order(lines, 1, true, seek_failed, output);
    } else if (magic_is("BSDIFF4V") && size >= 32) {
        if (lines[0] != "Magic: BSDIFF4V (v2.1)")
            fail("v2.1 magic line", output);
        check_order(lines, 1, false, seek_failed, output);
    } else if (magic_is("FULLV20U") && size >= 9 && (data[8] == 67 || data[8] == 32) &&
               size >= data[8]) {
        if (lines[0] != "Magic: FULLV20U")
            fail("full-file magic line", output);
        // The byte at offset 8 selects the layout: 67 comes with the modification time, 32 without
        // it.
        check_order(lines, 1, data[8] == 67, seek_failed, output);
    } else if (magic_is("DIR_V20U") && size >= 67) {
        // The count is tested first, so indexes 1 to 3 exist when they are read.
        if (lines.size() != 4 || lines[0] != "Magic:\tDIR_V20U" ||
            !starts_with(lines[1], "Mode:\t") || !starts_with(lines[2], "Uid:\t") ||
            !starts_with(lines[3], "Gid:\t"))
            fail("directory record lines", output);
    }
    return 0;
}

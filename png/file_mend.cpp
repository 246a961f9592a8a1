#include "file_mend.h"

#include "itxt_mend.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

void report(const char *path, const char *what, int error)
{
    if (what) {
        std::fprintf(stderr, CHUNKMEND_NAME ": %s: %s: %s\n", path, what, std::strerror(error));
    } else {
        std::fprintf(stderr, CHUNKMEND_NAME ": %s: %s\n", path, std::strerror(error));
    }
}

file_report failed()
{
    return {file_outcome::failed, 0, 0, 0, 0, false};
}

enum class signature_check { png, not_png, read_error };

// Reads the first bytes and rewinds; a read error is taken before rewind clears it.
signature_check check_png_signature(std::FILE *in, int &error)
{
    unsigned char start[sizeof png_signature];
    errno = 0;
    const bool complete = std::fread(start, 1, sizeof start, in) == sizeof start;
    if (std::ferror(in)) {
        error = errno != 0 ? errno : EIO;
        return signature_check::read_error;
    }
    std::rewind(in);
    return complete && std::memcmp(start, png_signature, sizeof start) == 0
               ? signature_check::png
               : signature_check::not_png;
}

// What applies the scan's fates to one file.
struct file_edit {
    const char *path;
    const struct stat *original;
    bool check_only;
    fate_teller teller;
    int write_fd; // opened at the first repair; -1 before
    bool failed;  // reported
    file_report damage;
};

// Opens the file for writing, never truncating, and checks that it is still the
// file that is being read.
bool open_for_writing(file_edit &edit)
{
    edit.write_fd = open(edit.path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (edit.write_fd < 0) {
        report(edit.path, nullptr, errno);
        return false;
    }
    struct stat now {};
    if (fstat(edit.write_fd, &now) != 0) {
        report(edit.path, nullptr, errno);
        return false;
    }
    if (now.st_dev != edit.original->st_dev || now.st_ino != edit.original->st_ino) {
        std::fprintf(stderr, CHUNKMEND_NAME ": %s: changed while being repaired\n", edit.path);
        return false;
    }
    return true;
}

void store_be32(unsigned char *p, std::uint32_t value)
{
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

// Writes a found length over the declared one, once the file is seen to still
// hold the declared one there.
bool write_length(file_edit &edit, const itxt_fate &fate)
{
    if (edit.write_fd < 0 && !open_for_writing(edit))
        return false;
    unsigned char old_bytes[4];
    unsigned char new_bytes[4];
    store_be32(new_bytes, fate.declared);
    const auto offset = static_cast<off_t>(fate.offset);
    const ssize_t got = pread(edit.write_fd, old_bytes, sizeof old_bytes, offset);
    if (got < 0) {
        report(edit.path, "read error", errno);
        return false;
    }
    if (got != sizeof old_bytes || std::memcmp(old_bytes, new_bytes, sizeof old_bytes) != 0) {
        std::fprintf(stderr, CHUNKMEND_NAME ": %s: changed while being repaired\n", edit.path);
        return false;
    }
    store_be32(new_bytes, fate.length);
    errno = 0;
    if (pwrite(edit.write_fd, new_bytes, sizeof new_bytes, offset) != sizeof new_bytes) {
        report(edit.path, "write error", errno != 0 ? errno : ENOSPC);
        return false;
    }
    return true;
}

// Applies a fate, counts the damage and tells it: with -v every fate, without it
// those that no repair can mend. A found length is told once it is written; after
// a failure nothing more is written, but the rest of the file is still told.
void take_fate(void *context, const itxt_fate &fate)
{
    file_edit &edit = *static_cast<file_edit *>(context);
    bool written = true;
    if (fate.outcome == itxt_outcome::found && !edit.check_only) {
        written = !edit.failed && write_length(edit, fate);
        edit.failed = !written;
    }
    if (is_unmendable(fate))
        count_damage(edit.damage, fate);
    tell_fate(edit.teller, fate, written);
}

} // namespace

file_report mend_file(const char *path, bool check_only, bool verbose)
{
    // Without blocking, so that a FIFO is refused rather than waited on.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        report(path, nullptr, errno);
        return failed();
    }
    struct stat original {};
    if (fstat(fd, &original) != 0) {
        report(path, nullptr, errno);
        close(fd);
        return failed();
    }
    if (!S_ISREG(original.st_mode)) {
        std::fprintf(stderr, CHUNKMEND_NAME ": %s: not a regular file; left alone\n", path);
        close(fd);
        return failed();
    }
    std::FILE *in = fdopen(fd, "rb");
    if (!in) {
        report(path, nullptr, errno);
        close(fd);
        return failed();
    }
    file_report result = failed();
    int read_errno = 0;
    const signature_check signature = check_png_signature(in, read_errno);
    if (signature == signature_check::read_error) {
        report(path, "read error", read_errno);
    } else if (signature == signature_check::not_png) {
        std::fprintf(stderr, CHUNKMEND_NAME ": %s: not a PNG file\n", path);
    } else {
        file_edit edit{path, &original, check_only, {path, verbose, 0, 0}, -1, false, failed()};
        mend_settings settings;
        settings.sink = {take_fate, &edit};
        const mend_result scanned = mend_stream(in, settings);
        tell_untold(edit.teller);
        // What was written is made durable even when the scan failed later on:
        // each repair stands alone, and a next run completes the rest.
        if (edit.write_fd >= 0 && fsync(edit.write_fd) != 0 && !edit.failed) {
            report(path, "write error", errno);
            edit.failed = true;
        }
        if (edit.write_fd >= 0 && close(edit.write_fd) != 0 && !edit.failed) {
            report(path, "write error", errno);
            edit.failed = true;
        }
        if (scanned.outcome == mend_outcome::read_error) {
            report(path, "read error", scanned.error);
        } else if (!edit.failed) {
            if (!scanned.reached_iend)
                tell_cut_short(path);
            result = edit.damage;
            result.outcome =
                scanned.repaired > 0 ? file_outcome::repaired : file_outcome::unchanged;
            result.repaired = scanned.repaired;
            result.cut_short = !scanned.reached_iend;
        }
    }
    std::fclose(in);
    return result;
}

void tell_fate(fate_teller &teller, const itxt_fate &fate, bool written)
{
    if (!teller.verbose && !is_unmendable(fate))
        return;
    if (!teller.verbose && teller.told >= told_unmendable) {
        ++teller.untold;
        return;
    }
    teller.told += teller.verbose ? 0 : 1;
    print_fate(stderr, teller.name, fate, written);
}

void tell_untold(const fate_teller &teller)
{
    if (teller.untold == 0)
        return;
    std::fprintf(stderr, "%s: ... and %llu more iTXt %s that no repair can mend\n", teller.name,
                 static_cast<unsigned long long>(teller.untold),
                 teller.untold == 1 ? "chunk" : "chunks");
}

void tell_cut_short(const char *name)
{
    std::fprintf(stderr, "%s: ends before its IEND chunk\n", name);
}

void count_damage(file_report &report, const itxt_fate &fate)
{
    if (fate.outcome == itxt_outcome::unmatched) {
        ++report.unmatched;
    } else if (fate.outcome == itxt_outcome::over_limit) {
        ++report.over_limit;
    } else if (fate.outcome == itxt_outcome::cut_off) {
        ++report.cut_off;
    }
}

bool holds_damage(const file_report &report)
{
    return report.unmatched > 0 || report.over_limit > 0 || report.cut_off > 0 || report.cut_short;
}

#include "file_mend.h"

#include "byte_order.h"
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

// Repairs close together go out in one read and one write of the span that holds
// them: a stream of tiny chunks can need a repair every few hundred bytes, and a
// read and a write of four bytes for each cost more than the whole scan. A repair
// joins the open batch while its span stays within batch_span bytes and no more
// than batch_gap bytes pass after the last repair, so that bytes rewritten as
// they were cost at most a page between two repairs.
constexpr std::size_t batch_span = 64u << 10;
constexpr std::uint64_t batch_gap = 4096;
// Fates told while a batch is open wait for it, so that lines keep stream order
// and a repair is told once it is written.
constexpr std::size_t max_held = 1024;

unsigned char span_bytes[batch_span];
itxt_fate held_fates[max_held];

// What stopped the writing, told before the first repair that it left unwritten.
struct edit_failure {
    enum class kind { none, changed, open_error, read_error, write_error } what;
    int error;
};

void report_failure(const char *path, const edit_failure &failure)
{
    switch (failure.what) {
    case edit_failure::kind::none:
        break;
    case edit_failure::kind::changed:
        std::fprintf(stderr, CHUNKMEND_NAME ": %s: changed while being repaired\n", path);
        break;
    case edit_failure::kind::open_error:
        report(path, nullptr, failure.error);
        break;
    case edit_failure::kind::read_error:
        report(path, "read error", failure.error);
        break;
    case edit_failure::kind::write_error:
        report(path, "write error", failure.error);
        break;
    }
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
    std::size_t held;          // fates waiting in held_fates; the first is a repair
    std::uint64_t batch_start; // the first held repair's offset
    std::uint64_t batch_end;   // the end of the last held repair's length field
};

// Opens the file for writing, never truncating, and checks that it is still the
// file that is being read.
edit_failure open_for_writing(file_edit &edit)
{
    edit.write_fd = open(edit.path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (edit.write_fd < 0)
        return {edit_failure::kind::open_error, errno};
    struct stat now {};
    if (fstat(edit.write_fd, &now) != 0)
        return {edit_failure::kind::open_error, errno};
    if (now.st_dev != edit.original->st_dev || now.st_ino != edit.original->st_ino)
        return {edit_failure::kind::changed, 0};
    return {edit_failure::kind::none, 0};
}

bool is_repair(const file_edit &edit, const itxt_fate &fate)
{
    return fate.outcome == itxt_outcome::found && !edit.check_only;
}

// Writes the first `patched` bytes of span_bytes over the batch's span; returns
// how many reached the file. A short write is taken up where it stopped: the
// next one tells why.
std::size_t write_span(const file_edit &edit, std::size_t patched, int &error)
{
    std::size_t written = 0;
    while (written < patched) {
        errno = 0;
        const ssize_t put = pwrite(edit.write_fd, span_bytes + written, patched - written,
                                   static_cast<off_t>(edit.batch_start + written));
        if (put <= 0) {
            error = errno != 0 ? errno : ENOSPC;
            break;
        }
        written += static_cast<std::size_t>(put);
    }
    return written;
}

// After a span that failed, the held repairs' fields from the first one not
// written, four bytes each: a size limit or a full disk can refuse the span and
// still take the fields before the place it refuses. Returns the end of the last
// field written in this way, or `written` when none was.
std::size_t write_fields_one_by_one(const file_edit &edit, std::size_t patched, std::size_t written,
                                    int &error)
{
    for (std::size_t i = 0; i < edit.held; ++i) {
        const itxt_fate &fate = held_fates[i];
        const auto at = static_cast<std::size_t>(fate.offset - edit.batch_start);
        if (!is_repair(edit, fate) || at + 4 <= written)
            continue;
        if (at + 4 > patched)
            break;
        errno = 0;
        if (pwrite(edit.write_fd, span_bytes + at, 4, static_cast<off_t>(fate.offset)) != 4) {
            error = errno != 0 ? errno : ENOSPC;
            break;
        }
        written = at + 4;
    }
    return written;
}

// Writes the held repairs: the span from the first to the last is read, each
// repair's field is checked to still hold its declared length and given the
// found one, and the span up to the last repair that passed is written back. A
// field that changed stops the writing there: the repairs before it stand. Then
// the held fates are told, in order, with the failure before the first repair
// that it left unwritten.
void write_batch(file_edit &edit)
{
    if (edit.held == 0)
        return;
    const auto span = static_cast<std::size_t>(edit.batch_end - edit.batch_start);
    const auto offset = static_cast<off_t>(edit.batch_start);
    edit_failure failure{edit_failure::kind::none, 0};
    if (edit.write_fd < 0)
        failure = open_for_writing(edit);
    std::size_t patched = 0; // bytes of the span that hold checked repairs
    if (failure.what == edit_failure::kind::none) {
        const ssize_t got = pread(edit.write_fd, span_bytes, span, offset);
        if (got < 0)
            failure = {edit_failure::kind::read_error, errno};
        for (std::size_t i = 0; i < edit.held && failure.what == edit_failure::kind::none; ++i) {
            const itxt_fate &fate = held_fates[i];
            if (!is_repair(edit, fate))
                continue;
            const auto at = static_cast<std::size_t>(fate.offset - edit.batch_start);
            if (at + 4 > static_cast<std::size_t>(got) ||
                load_be32(span_bytes + at) != fate.declared) {
                failure = {edit_failure::kind::changed, 0};
                break;
            }
            store_be32(span_bytes + at, fate.length);
            patched = at + 4;
        }
    }
    int write_errno = 0;
    std::size_t written = write_span(edit, patched, write_errno);
    if (written < patched)
        written = write_fields_one_by_one(edit, patched, written, write_errno);
    if (written < patched)
        failure = {edit_failure::kind::write_error, write_errno};
    bool failure_told = failure.what == edit_failure::kind::none;
    for (std::size_t i = 0; i < edit.held; ++i) {
        const itxt_fate &fate = held_fates[i];
        bool fate_written = true;
        if (is_repair(edit, fate)) {
            fate_written = fate.offset - edit.batch_start + 4 <= written;
            if (!fate_written && !failure_told) {
                report_failure(edit.path, failure);
                failure_told = true;
            }
        }
        tell_fate(edit.teller, fate, fate_written);
    }
    edit.failed = failure.what != edit_failure::kind::none;
    edit.held = 0;
}

// Whether a fate can wait in the open batch: a later repair could still join it.
bool joins_batch(const file_edit &edit, const itxt_fate &fate)
{
    return edit.held < max_held && fate.offset <= edit.batch_end + batch_gap &&
           fate.offset + 4 <= edit.batch_start + batch_span;
}

// Applies a fate, counts the damage and tells it: with -v every fate, without it
// those that no repair can mend. A found length is told once it is written; after
// a failure nothing more is written, but the rest of the file is still told.
void take_fate(void *context, const itxt_fate &fate)
{
    file_edit &edit = *static_cast<file_edit *>(context);
    if (is_unmendable(fate))
        count_damage(edit.damage, fate);
    if (edit.held > 0 && !joins_batch(edit, fate))
        write_batch(edit);
    const bool repair = is_repair(edit, fate) && !edit.failed;
    if (repair || edit.held > 0) {
        if (edit.held == 0)
            edit.batch_start = fate.offset;
        if (repair)
            edit.batch_end = fate.offset + 4;
        held_fates[edit.held++] = fate;
        return;
    }
    tell_fate(edit.teller, fate, !is_repair(edit, fate));
}

// Scans a PNG file from after its signature and writes each repair in place.
file_report mend_png(std::FILE *in, const char *path, const struct stat &original, bool check_only,
                     bool verbose)
{
    file_edit edit{path, &original, check_only, {path, verbose, 0, 0}, -1, false, failed(),
                   0,    0,         0};
    mend_settings settings;
    settings.sink = {take_fate, &edit};
    const mend_result scanned = mend_stream(in, settings);
    write_batch(edit);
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
    file_report result = failed();
    if (scanned.outcome == mend_outcome::read_error) {
        report(path, "read error", scanned.error);
    } else if (!edit.failed) {
        if (!scanned.reached_iend)
            tell_cut_short(path);
        result = edit.damage;
        result.outcome = scanned.repaired > 0 ? file_outcome::repaired : file_outcome::unchanged;
        result.repaired = scanned.repaired;
        result.cut_short = !scanned.reached_iend;
    }
    return result;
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
        result = mend_png(in, path, original, check_only, verbose);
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

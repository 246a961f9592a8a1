#include "file_mend.h"

#include "itxt_mend.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// The temporary file being written, for remove_temporary_file; empty when none.
char temporary_path[PATH_MAX + 32];
volatile std::sig_atomic_t temporary_exists = 0;

void report(const char *path, const char *what, int error)
{
    if (what) {
        std::fprintf(stderr, "chunkmend: %s: %s: %s\n", path, what, std::strerror(error));
    } else {
        std::fprintf(stderr, "chunkmend: %s: %s\n", path, std::strerror(error));
}
}

file_report failed()
{
    return {file_outcome::failed, 0};
}

ssize_t discard(void *, const char *, std::size_t size)
{
    return static_cast<ssize_t>(size);
}

// The first pass: how many lengths the filter would repair, writing nothing.
bool count_repairs(std::FILE *in, const char *path, std::uint64_t &repaired)
{
    cookie_io_functions_t functions{};
    functions.write = discard;
    std::FILE *sink = fopencookie(nullptr, "w", functions);
    if (!sink) {
        report(path, "cannot read", errno);
        return false;
    }
    const mend_result result = mend_stream(in, sink, true);
    std::fclose(sink);
    if (result.outcome != mend_outcome::success) {
        report(path, "read error", result.error);
        return false;
    }
    repaired = result.repaired;
    return true;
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

// Where the file's content really lives: a symlink is followed, so that its
// target is replaced and the link stays a link.
bool resolve(const char *path, char (&target)[PATH_MAX])
{
    if (!realpath(path, target)) {
        report(path, nullptr, errno);
        return false;
    }
    return true;
}

// Syncs the directory that holds target, so that the rename is on disk too.
bool sync_directory(const char *target)
{
    char directory[PATH_MAX];
    std::strcpy(directory, target);
    char *slash = std::strrchr(directory, '/');
    if (slash == directory) {
        slash[1] = '\0';
    } else {
        *slash = '\0';
}
    const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

struct failure {
    const char *what; // nullptr while all is well
    int error;
};

// Writes the repaired content to the open temporary file fd, durably, with the
// original's mode, and owner and group where allowed.
failure write_repaired(std::FILE *in, int fd, const struct stat &original, std::uint64_t expected)
{
    std::FILE *out = fdopen(fd, "wb");
    if (!out) {
        const int error = errno;
        close(fd);
        return {"cannot write", error};
    }
    failure result{nullptr, 0};
    const mend_result mended = mend_stream(in, out, true);
    if (mended.outcome == mend_outcome::read_error) {
        result = {"read error", mended.error};
    } else if (mended.outcome == mend_outcome::write_error) {
        result = {"write error", mended.error};
    } else if (mended.repaired != expected) {
        result = {"changed while being read", EAGAIN};
    } else if (fsync(fd) != 0) {
        result = {"write error", errno};
}
    if (!result.what) {
        // A user may not give a file away, but may keep its group.
        if (fchown(fd, original.st_uid, original.st_gid) != 0 &&
            fchown(fd, static_cast<uid_t>(-1), original.st_gid) != 0) {
            // The temporary file keeps the user's own owner and group.
        }
        // After fchown, which may clear the set-user-ID and set-group-ID bits.
        if (fchmod(fd, original.st_mode & 07777) != 0)
            result = {"cannot set permissions", errno};
    }
    if (std::fclose(out) != 0 && !result.what)
        result = {"write error", errno};
    return result;
}

// Writes the repaired content beside target and renames it over target. On any
// failure the temporary file is removed and target is left as it was.
bool replace(std::FILE *in, const char *path, const char *target, const struct stat &original,
             std::uint64_t expected)
{
    std::snprintf(temporary_path, sizeof temporary_path, "%s.chunkmend-XXXXXX", target);
    const int fd = mkostemp(temporary_path, O_CLOEXEC);
    if (fd < 0) {
        report(path, "cannot create a temporary file", errno);
        return false;
    }
    temporary_exists = 1;
    failure result = write_repaired(in, fd, original, expected);
    // The file must still be the one that was read, not one put in its place since.
    struct stat now {};
    if (!result.what && (stat(target, &now) != 0 || now.st_dev != original.st_dev ||
                         now.st_ino != original.st_ino))
        result = {"changed while being repaired", EAGAIN};
    if (!result.what && rename(temporary_path, target) != 0)
        result = {"cannot replace", errno};
    if (result.what) {
        unlink(temporary_path);
        temporary_exists = 0;
        report(path, result.what, result.error);
        return false;
    }
    temporary_exists = 0;
    if (!sync_directory(target)) {
        report(path, "replaced, but its directory could not be synced", errno);
        return false;
    }
    return true;
}

} // namespace

void remove_temporary_file()
{
    if (temporary_exists)
        unlink(temporary_path);
}

file_report mend_file(const char *path, bool check_only)
{
    char target[PATH_MAX];
    if (!resolve(path, target))
        return failed();
    // Without blocking, so that a FIFO is refused rather than waited on.
    const int fd = open(target, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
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
        std::fprintf(stderr, "chunkmend: %s: not a regular file; left alone\n", path);
        close(fd);
        return failed();
    }
    if (original.st_nlink > 1) {
        std::fprintf(stderr,
                     "chunkmend: %s: has %llu hard links; left alone, as replacing it would "
                     "split them\n",
                     path, static_cast<unsigned long long>(original.st_nlink));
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
    std::uint64_t repaired = 0;
    int read_errno = 0;
    const signature_check signature = check_png_signature(in, read_errno);
    if (signature == signature_check::read_error) {
        report(path, "read error", read_errno);
    } else if (signature == signature_check::not_png) {
        std::fprintf(stderr, "chunkmend: %s: not a PNG file\n", path);
    } else if (count_repairs(in, path, repaired)) {
        if (repaired == 0) {
            result = {file_outcome::unchanged, 0};
        } else if (check_only) {
            result = {file_outcome::repaired, repaired};
        } else {
            std::rewind(in);
            if (replace(in, path, target, original, repaired))
                result = {file_outcome::repaired, repaired};
        }
    }
    std::fclose(in);
    return result;
}

// Preloaded into a program under test (LD_PRELOAD) to make the file system
// misbehave in ways that a test cannot arrange from outside. Each fault is
// switched on by an environment variable:
//   FAULT_READ_FAILS_AT=N          fread delivers no byte at offset N or beyond of
//                                  any stream: it stops there with EIO, as a
//                                  damaged disk does; with FAULT_READ_FILE=NAME,
//                                  read does so too, on the file of that name
//                                  (not on the scripts and programs that a test's
//                                  wrapper runs before the program);
//   FAULT_PREAD_SEES_CHANGE=N      each pread of a span that holds offset N first
//                                  has "another writer" flip the four bytes there;
//   FAULT_PREAD_FAILS=1            each pread fails with EIO;
//   FAULT_PREAD_FAILS_AT=N         each pread of a span that reaches offset N or
//                                  beyond fails with EIO;
//   FAULT_PREAD_SEES_TRUNCATION=N  each pread first has "another program" cut the
//                                  file to N bytes;
//   FAULT_PWRITE_TAKES_ONLY=N      a pwrite of more than N bytes fails with ENOSPC,
//                                  as a full copy-on-write file system can refuse
//                                  a span and take a few bytes;
//   FAULT_REPLACE_ON_WRITE=PATH    the first open for writing first renames PATH
//                                  over the file it opens, as another program
//                                  replacing the file would;
//   FAULT_THREADS_FAIL=1           pthread_create starts no thread: EAGAIN, as
//                                  where a process may start no more.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

template <typename F> F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// glibc's flag for a stream whose read failed: what ferror reports.
constexpr int stream_error_flag = 0x0020;

std::size_t read_with_fault(void *buffer, std::size_t size, std::size_t count, std::FILE *stream,
                            std::size_t (*real)(void *, std::size_t, std::size_t, std::FILE *))
{
    const char *fails_at = std::getenv("FAULT_READ_FAILS_AT");
    if (!fails_at || size == 0)
        return real(buffer, size, count, stream);
    const long long limit = std::atoll(fails_at);
    const long long position = ftello(stream);
    std::size_t items = 0;
    if (position >= 0 && position < limit)
        items = std::min(count, static_cast<std::size_t>(limit - position) / size);
    const std::size_t got = items > 0 ? real(buffer, size, items, stream) : 0;
    if (got == count)
        return got;
    if (got == items) {
        stream->_flags |= stream_error_flag;
        errno = EIO;
    }
    return got;
}

// Whether the file open as fd has a path that ends in "/" and name.
bool path_ends_with(int fd, const char *name)
{
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t size = readlink(link.c_str(), path, sizeof path);
    if (size <= 0)
        return false;
    const std::string_view opened(path, static_cast<std::size_t>(size));
    return opened.ends_with("/" + std::string(name));
}

} // namespace

extern "C" {

std::size_t fread(void *buffer, std::size_t size, std::size_t count, std::FILE *stream)
{
    static const auto real =
        next<std::size_t (*)(void *, std::size_t, std::size_t, std::FILE *)>("fread");
    return read_with_fault(buffer, size, count, stream, real);
}

ssize_t read(int fd, void *buffer, std::size_t count)
{
    static const auto real = next<ssize_t (*)(int, void *, std::size_t)>("read");
    const char *fails_at = std::getenv("FAULT_READ_FAILS_AT");
    const char *file = std::getenv("FAULT_READ_FILE");
    if (!fails_at || !file || !path_ends_with(fd, file))
        return real(fd, buffer, count);
    const off_t position = lseek(fd, 0, SEEK_CUR);
    const long long limit = std::atoll(fails_at);
    if (position >= limit) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, std::min(count, static_cast<std::size_t>(limit - position)));
}

ssize_t pread(int fd, void *buffer, std::size_t count, off_t offset)
{
    static const auto real = next<ssize_t (*)(int, void *, std::size_t, off_t)>("pread");
    const char *fails_at = std::getenv("FAULT_PREAD_FAILS_AT");
    if (std::getenv("FAULT_PREAD_FAILS") ||
        (fails_at && offset + static_cast<off_t>(count) > std::atoll(fails_at))) {
        errno = EIO;
        return -1;
    }
    const char *cut_to = std::getenv("FAULT_PREAD_SEES_TRUNCATION");
    if (cut_to && ftruncate(fd, std::atoll(cut_to)) != 0)
        return -1;
    const char *changed_at = std::getenv("FAULT_PREAD_SEES_CHANGE");
    const off_t at = changed_at ? std::atoll(changed_at) : -1;
    if (at >= offset && at < offset + static_cast<off_t>(count)) {
        unsigned char bytes[4];
        const ssize_t got = real(fd, bytes, sizeof bytes, at);
        for (ssize_t i = 0; i < got; ++i)
            bytes[i] = static_cast<unsigned char>(~bytes[i]);
        if (got > 0 && pwrite(fd, bytes, static_cast<std::size_t>(got), at) != got)
            return -1;
    }
    return real(fd, buffer, count, offset);
}

ssize_t pwrite(int fd, const void *buffer, std::size_t count, off_t offset)
{
    static const auto real = next<ssize_t (*)(int, const void *, std::size_t, off_t)>("pwrite");
    const char *takes_only = std::getenv("FAULT_PWRITE_TAKES_ONLY");
    if (takes_only && count > static_cast<std::size_t>(std::atoll(takes_only))) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, buffer, count, offset);
}

int open(const char *path, int flags, ...)
{
    static const auto real = next<int (*)(const char *, int, ...)>("open");
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, unsigned));
        va_end(arguments);
    }
    const char *replacement = std::getenv("FAULT_REPLACE_ON_WRITE");
    if (replacement && (flags & O_ACCMODE) != O_RDONLY) {
        std::rename(replacement, path);
        unsetenv("FAULT_REPLACE_ON_WRITE");
    }
    return real(path, flags, mode);
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                   void *argument)
{
    static const auto real =
        next<int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *)>(
            "pthread_create");
    if (std::getenv("FAULT_THREADS_FAIL"))
        return EAGAIN;
    return real(thread, attributes, start, argument);
}

} // extern "C"

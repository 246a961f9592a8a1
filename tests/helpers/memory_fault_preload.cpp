// Preloaded into patchpeek (LD_PRELOAD) to make memory run out where a test
// cannot arrange it from outside:
//   FAULT_MALLOC_FAILS_ABOVE=N  malloc of more than N bytes fails with ENOMEM, as it
//                               does when the address space is used up.
// Not for sanitized programs, whose runtime brings its own malloc.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {

void *__libc_malloc(std::size_t size);

void *malloc(std::size_t size)
{
    const char *above = std::getenv("FAULT_MALLOC_FAILS_ABOVE");
    if (above && size > static_cast<std::size_t>(std::atoll(above))) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

} // extern "C"

#include "typelib_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// The first bytes of every typelib file.
constexpr char typelib_magic[] = "GOBJ\nMETADATA\r\n\032";
constexpr std::size_t typelib_magic_size = sizeof typelib_magic - 1;

} // namespace

GITypelib *read_typelib_file(const gchar *path, gchar **cause)
{
    if (g_str_has_suffix(path, ".gir")) {
        *cause = g_strdup("a .gir file is the source of a typelib: compile it into one with "
                          "g-ir-compiler");
        return nullptr;
    }
    gchar *contents = nullptr;
    gsize size = 0;
    std::FILE *file = std::fopen(path, "rbe");
    if (file) {
        // Read at once into a buffer of the file's size, which grows only if the
        // file does meanwhile.
        struct stat st {};
        gsize capacity = fstat(fileno(file), &st) == 0 && st.st_size > 0
                             ? static_cast<gsize>(st.st_size) + 1
                             : 65536;
        contents = static_cast<gchar *>(g_malloc(capacity));
        errno = 0;
        for (std::size_t got = 0;
             (got = std::fread(contents + size, 1, capacity - size, file)) > 0;) {
            size += got;
            if (size == capacity) {
                capacity *= 2;
                contents = static_cast<gchar *>(g_realloc(contents, capacity));
            }
        }
        const bool failed = std::ferror(file) != 0;
        const int read_errno = errno != 0 ? errno : EIO;
        std::fclose(file);
        if (failed) {
            g_free(contents);
            contents = nullptr;
        }
        errno = read_errno;
    }
    if (!contents) {
        *cause = g_strdup(std::strerror(errno));
        return nullptr;
    }
    if (size < typelib_magic_size ||
        std::memcmp(contents, typelib_magic, typelib_magic_size) != 0) {
        g_free(contents);
        *cause = g_strdup("not a typelib file");
        return nullptr;
    }
    // The typelib takes the bytes over and frees them with g_free.
    GError *error = nullptr;
    GITypelib *typelib =
        g_typelib_new_from_memory(reinterpret_cast<guint8 *>(contents), size, &error);
    if (!typelib) {
        g_free(contents); // the typelib takes the bytes over only when it is made
        *cause = rejected_typelib_cause(error);
        if (error)
            g_error_free(error);
    }
    return typelib;
}

gchar *rejected_typelib_cause(const GError *error)
{
    return g_strdup_printf("not a typelib file: %s", error ? error->message : "damaged");
}

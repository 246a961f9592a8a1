/*
 * Collects the scripts packed in GResource bundles, each as an owned path and a reference to its
 * bytes. A bare bundle goes straight to read_gresource; an ELF file goes through
 * read_elf_sections, which passes on its matching sections one by one. Both end in walk, which
 * appends to the caller's one array. Input with nothing to find counts as success; false comes
 * with *cause set, and scripts added before the failure stay in the array.
 */
#include "resource_bundle.h"

#include <gio/gio.h>

#include <cstring>
#include <elf.h>

namespace {

constexpr char gvariant_magic[] = "GVariant";
constexpr gsize gvariant_magic_size = 8;
constexpr char section_prefix[] = ".gresource.";

bool is_script(const gchar *name)
{
    return (g_str_has_suffix(name, ".js") != 0) || (g_str_has_suffix(name, ".mjs") != 0) ||
           (g_str_has_suffix(name, ".py") != 0);
}

// Every script below dir, depth first in the bundle's order.
bool walk(GResource *resource, const gchar *dir, GPtrArray *scripts, gchar **cause)
{
    GError *error = nullptr;
    gchar **children =
        g_resource_enumerate_children(resource, dir, G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (!children) {
        g_error_free(error); // an empty bundle has not even "/"
        return true;
    }
    bool read = true;
    for (gchar **child = children; *child && read; ++child) {
        // dir must end in "/": the root does, and a child that is a directory is listed with its
        // slash. So "/" and "org/" give "/org/", which is walked in turn, and "main.js" there
        // gives "/org/main.js".
        gchar *path = g_strconcat(dir, *child, nullptr);
        if (g_str_has_suffix(path, "/")) {
            read = walk(resource, path, scripts, cause);
        } else if (is_script(path)) {
            GBytes *bytes =
                g_resource_lookup_data(resource, path, G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
            if (!bytes) {
                *cause = g_strdup_printf("%s: %s", path, error->message);
                g_error_free(error);
                read = false;
            } else {
                // The array owns the record from here on; its parts are released by
                // free_bundled_script.
                auto *script = g_new(bundled_script, 1);
                *script = {g_strdup(path), bytes};
                g_ptr_array_add(scripts, script);
            }
        }
        g_free(path);
    }
    g_strfreev(children);
    return read;
}

bool read_gresource(const guint8 *data, gsize size, GPtrArray *scripts, gchar **cause)
{
    // The bundle's own reader wants its bytes aligned: a copy of its own.
    GBytes *bytes = g_bytes_new_take(g_memdup2(data, size), size);
    GError *error = nullptr;
    GResource *resource = g_resource_new_from_data(bytes, &error);
    g_bytes_unref(bytes);
    if (!resource) {
        *cause = g_strdup_printf("not a resource bundle: %s", error->message);
        g_error_free(error);
        return false;
    }
    const bool read = walk(resource, "/", scripts, cause);
    // The collected bytes outlive this: what g_resource_lookup_data returns keeps the data it
    // points to alive.
    g_resource_unref(resource);
    return read;
}

// The ELF file's ".gresource.*" sections, each read as a bundle. Every offset
// is checked against the file's size before it is used. The headers are copied
// into <elf.h>'s records, whose byte order is this machine's: the file's is
// checked to be the same.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
template <typename ehdr, typename shdr>
bool read_elf_sections(const guint8 *data, gsize size, GPtrArray *scripts, gchar **cause)
{
    ehdr header{};
    if (size < sizeof header)
        return true;
    std::memcpy(&header, data, sizeof header);
    // The order matters: e_shoff is held to size before the subtraction, which could otherwise
    // wrap. Dividing avoids an overflowing product: with 1000 bytes, e_shoff 800 and 64-byte
    // headers, 200 / 64 allows 3 headers. The last test also turns away a count of zero.
    if (header.e_shoff == 0 || header.e_shentsize != sizeof(shdr) || header.e_shoff > size ||
        header.e_shnum > (size - header.e_shoff) / sizeof(shdr) ||
        header.e_shstrndx >= header.e_shnum)
        return true;
    // Copies the header out, as data may not be aligned for it; index must be below e_shnum.
    const auto section = [&](gsize index) {
        shdr s{};
        std::memcpy(&s, data + header.e_shoff + index * sizeof(shdr), sizeof s);
        return s;
    };
    const shdr names = section(header.e_shstrndx);
    if (names.sh_offset > size || names.sh_size > size - names.sh_offset)
        return true;
    const auto *name_table = reinterpret_cast<const char *>(data + names.sh_offset);
    for (gsize i = 0; i < header.e_shnum; ++i) {
        const shdr s = section(i);
        if (s.sh_type != SHT_PROGBITS || s.sh_name >= names.sh_size || s.sh_offset > size ||
            s.sh_size > size - s.sh_offset)
            continue;
        const char *name = name_table + s.sh_name;
        const gsize room = names.sh_size - s.sh_name;
        // A name that fills the room has no NUL before the table ends, so it is dropped before
        // strncmp reads it. The prefix is compared without its own NUL: ".gresource.app" matches,
        // ".gresource" does not.
        if (strnlen(name, room) == room ||
            std::strncmp(name, section_prefix, sizeof section_prefix - 1) != 0)
            continue;
        if (!read_gresource(data + s.sh_offset, s.sh_size, scripts, cause))
            return false;
    }
    return true;
}

} // namespace

bundle_kind bundle_kind_of(const gchar *path, const char *head, gsize head_size)
{
    if (head_size >= SELFMAG && std::memcmp(head, ELFMAG, SELFMAG) == 0)
        return bundle_kind::elf;
    // The suffix alone is enough, even for an empty file; read_gresource then decides whether the
    // bytes are a bundle.
    if ((head_size >= gvariant_magic_size &&
         std::memcmp(head, gvariant_magic, gvariant_magic_size) == 0) ||
        g_str_has_suffix(path, ".gresource"))
        return bundle_kind::gresource;
    return bundle_kind::none;
}

bool read_bundled_scripts(const guint8 *data, gsize size, bundle_kind kind, GPtrArray *scripts,
                          gchar **cause)
{
    if (kind == bundle_kind::gresource)
        return read_gresource(data, size, scripts, cause);
    // Only little-endian files, as this machine's records are.
    if (size < EI_NIDENT || data[EI_DATA] != ELFDATA2LSB)
        return true;
    // The class settles the record layout, since offsets and sizes are wider in 64-bit files.
    if (data[EI_CLASS] == ELFCLASS64)
        return read_elf_sections<Elf64_Ehdr, Elf64_Shdr>(data, size, scripts, cause);
    if (data[EI_CLASS] == ELFCLASS32)
        return read_elf_sections<Elf32_Ehdr, Elf32_Shdr>(data, size, scripts, cause);
    return true;
}

void free_bundled_script(gpointer script)
{
    auto *s = static_cast<bundled_script *>(script);
    g_free(s->path);
    g_bytes_unref(s->bytes);
    g_free(s);
}

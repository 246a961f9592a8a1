#include "resource_bundle.h"

#include "program_suffix.h"

#include <gelf.h>
#include <gio/gio.h>
#include <libelf.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr std::string_view gvariant_magic = "GVariant";
constexpr std::string_view elf_magic = "\x7f"
                                       "ELF";
constexpr std::string_view section_prefix = ".gresource.";

bool is_script(std::string_view name)
{
    program_language language = program_language::python;
    return !program_suffix_of(name, language).empty();
}

// A directory of project templates (templates/, or NAME-templates/), whose files the
// program copies out for its users to build on: no code that it runs.
bool holds_templates(std::string_view dir)
{
    dir.remove_suffix(1); // its "/"
    const std::string_view name = dir.substr(dir.rfind('/') + 1);
    return name == "templates" || name.ends_with("-templates");
}

// Every script below dir, depth first in the bundle's order; none of a templates
// directory.
bool walk(GResource *resource, const std::string &dir, std::vector<bundled_script> &scripts,
          std::string &cause)
{
    GError *error = nullptr;
    gchar **children =
        g_resource_enumerate_children(resource, dir.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (!children) {
        g_error_free(error); // an empty bundle has not even "/"
        return true;
    }
    bool read = true;
    for (gchar **child = children; *child && read; ++child) {
        const std::string path = dir + *child;
        if (path.ends_with("/")) {
            read = holds_templates(path) || walk(resource, path, scripts, cause);
        } else if (is_script(path)) {
            GBytes *bytes = g_resource_lookup_data(resource, path.c_str(),
                                                   G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
            if (!bytes) {
                cause = path + ": " + error->message;
                g_error_free(error);
                read = false;
            } else {
                gsize size = 0;
                const auto *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
                scripts.push_back({path, std::string(data ? data : "", size)});
                g_bytes_unref(bytes);
            }
        }
    }
    g_strfreev(children);
    return read;
}

bool read_gresource(std::string_view data, std::vector<bundled_script> &scripts, std::string &cause)
{
    // The bundle's own reader wants its bytes aligned: a copy of its own.
    GBytes *bytes = g_bytes_new(data.data(), data.size());
    GError *error = nullptr;
    GResource *resource = g_resource_new_from_data(bytes, &error);
    g_bytes_unref(bytes);
    if (!resource) {
        cause = std::string("not a resource bundle: ") + error->message;
        g_error_free(error);
        return false;
    }
    const bool read = walk(resource, "/", scripts, cause);
    g_resource_unref(resource);
    return read;
}

// Why libelf failed: the system's words where a read failed, else libelf's.
std::string elf_failure()
{
    const int error = errno;
    return error != 0 ? std::strerror(error) : elf_errmsg(-1);
}

} // namespace

bundle_kind bundle_kind_of(std::string_view path, std::string_view head)
{
    if (head.starts_with(elf_magic))
        return bundle_kind::elf;
    if (head.starts_with(gvariant_magic) || path.ends_with(".gresource"))
        return bundle_kind::gresource;
    return bundle_kind::none;
}

bool read_gresource_scripts(std::string_view data, std::vector<bundled_script> &scripts,
                            std::string &cause)
{
    return read_gresource(data, scripts, cause);
}

// The ".gresource.*" sections of program data, each read as a bundle, through
// libelf: either class, either byte order, offsets checked by the library.
bool read_elf_scripts(int fd, std::vector<bundled_script> &scripts, std::string &cause)
{
    // Once, whichever thread comes first: a run's files are read on several.
    static const bool elf_ready = elf_version(EV_CURRENT) != EV_NONE;
    if (!elf_ready)
        return true;
    errno = 0;
    // ELF_C_READ reads what is asked for, when it is asked: no map of the whole file.
    Elf *elf = elf_begin(fd, ELF_C_READ, nullptr);
    if (!elf) {
        if (errno == 0)
            return true; // no ELF file after all: nothing to read
        cause = elf_failure();
        return false;
    }
    bool read = true;
    std::size_t names = 0;
    if (elf_kind(elf) == ELF_K_ELF && elf_getshdrstrndx(elf, &names) == 0) {
        for (Elf_Scn *section = elf_nextscn(elf, nullptr); section && read;
             section = elf_nextscn(elf, section)) {
            GElf_Shdr header;
            if (!gelf_getshdr(section, &header) || header.sh_type != SHT_PROGBITS)
                continue;
            errno = 0;
            const char *name = elf_strptr(elf, names, header.sh_name);
            if (!name && errno != 0) {
                cause = elf_failure();
                read = false;
                continue;
            }
            if ((name == nullptr) || !std::string_view(name).starts_with(section_prefix))
                continue;
            errno = 0;
            Elf_Data *bytes = elf_rawdata(section, nullptr);
            if (!bytes && errno != 0) {
                cause = elf_failure();
                read = false;
                continue;
            }
            if (!bytes || !bytes->d_buf)
                continue;
            read = read_gresource(
                std::string_view(static_cast<const char *>(bytes->d_buf), bytes->d_size), scripts,
                cause);
        }
    }
    elf_end(elf);
    return read;
}

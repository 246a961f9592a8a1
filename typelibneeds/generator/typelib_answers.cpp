#include "typelib_answers.h"

#include "typelib_file.h"

#include <girepository.h>

#include <cstring>
#include <sys/stat.h>

namespace {

constexpr const gchar default_format[] = "typelib(%n) = %v";

void print_typelib_line(const gchar *format, const gchar *name, const gchar *version)
{
    gchar *line = typelib_line(format, name, version);
    g_print("%s\n", line);
    g_free(line);
}

// A NAME-VERSION dependency as its two parts.
void print_dependency(const gchar *format, const gchar *dependency)
{
    const gchar *dash = std::strchr(dependency, '-');
    gchar *name =
        dash ? g_strndup(dependency, static_cast<gsize>(dash - dependency)) : g_strdup(dependency);
    print_typelib_line(format, name, dash ? dash + 1 : "");
    g_free(name);
}

// Each entry of the comma-separated list as rpm names a library of the build's
// word size. An entry with a directory would have the installed typelib load the
// library from that path, which is the build machine's: it is required by its file
// name, and told.
void print_shared_libraries(const gchar *path, const gchar *list, int isa_bits)
{
    if (!list)
        return;
    gchar **entries = g_strsplit(list, ",", -1);
    for (gchar **entry = entries; *entry; ++entry) {
        const gchar *slash = std::strrchr(*entry, '/');
        const gchar *file_name = slash ? slash + 1 : *entry;
        if (slash) {
            g_printerr("typelibneeds: %s: shared library %s is named with a directory; "
                       "required as %s\n",
                       path, *entry, file_name);
        }
        if (*file_name)
            g_print(isa_bits == 64 ? "%s()(64bit)\n" : "%s\n", file_name);
    }
    g_strfreev(entries);
}

} // namespace

// The first '%' sequence of format that is not %n, %l, %v, %L or %%; nullptr when
// there is none.
const gchar *bad_sequence(const gchar *format)
{
    for (const gchar *c = format; *c; ++c) {
        if (*c != '%')
            continue;
        if (c[1] != 'n' && c[1] != 'l' && c[1] != 'v' && c[1] != 'L' && c[1] != '%')
            return c;
        ++c;
    }
    return nullptr;
}

// rpm holds no '-' in a version (it starts the release): in rpm's own form a
// version's '-' is printed as '_', alike in what is provided and what is required.
// A need that names no version is "typelib(NS)" in rpm's form; a template's %v is
// then empty. %L is the line of the program where the need was met (for a
// packaging helper's messages); empty for a typelib's. For the caller to g_free.
gchar *typelib_line(const gchar *format, const gchar *name, const gchar *version, int source_line)
{
    if (!format && !version)
        return g_strdup_printf("typelib(%s)", name);
    gchar *rpm_version = nullptr;
    if (!format) {
        format = default_format;
        version = rpm_version = g_strdelimit(g_strdup(version), "-", '_');
    }
    GString *line = g_string_new(nullptr);
    for (const gchar *c = format; *c; ++c) {
        if (*c != '%') {
            g_string_append_c(line, *c);
            continue;
        }
        ++c;
        if (*c == 'n') {
            g_string_append(line, name);
        } else if (*c == 'l') {
            gchar *lower = g_ascii_strdown(name, -1);
            g_string_append(line, lower);
            g_free(lower);
        } else if (*c == 'v') {
            g_string_append(line, version ? version : "");
        } else if (*c == 'L') {
            if (source_line > 0)
                g_string_append_printf(line, "%d", source_line);
        } else {
            g_string_append_c(line, '%');
        }
    }
    g_free(rpm_version);
    return g_string_free(line, FALSE);
}

// rpm 4.18 ignores a generator's status, so a file left unanswered would ship a
// package without its dependencies; a line that no dependency can start with
// stops rpmbuild, which shows the line.
void report_unanswered(const generator_request &request, const gchar *path, const gchar *cause)
{
    g_printerr("typelibneeds: %s: %s\n", path, cause);
    if (request.stop_rpmbuild)
        g_print("!typelibneeds: %s: %s\n", path, cause);
}

// Each typelib goes into a repository of its own: the files of one build may
// hold one namespace in several versions, and none needs another installed.
// rpmbuild hands over a packaged link as it is, pointing into the build root; a
// link named by hand is told.
bool answer_file(const generator_request &request, const gchar *path, bool named_by_hand)
{
    struct stat link {};
    if (lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
        if (named_by_hand) {
            g_printerr("typelibneeds: %s: a symbolic link, answered for nothing: its target is "
                       "answered where it is given itself\n",
                       path);
        }
        return true;
    }
    const gchar *format = request.format;
    gchar *cause = nullptr;
    GITypelib *typelib = read_typelib_file(path, &cause);
    if (!typelib) {
        report_unanswered(request, path, cause);
        g_free(cause);
        return false;
    }
    auto *repository = static_cast<GIRepository *>(g_object_new(G_TYPE_IREPOSITORY, nullptr));
    GError *error = nullptr;
    const gchar *name =
        g_irepository_load_typelib(repository, typelib, G_IREPOSITORY_LOAD_FLAG_LAZY, &error);
    if (name) {
        if (request.multifile)
            g_print(";%s\n", path);
        if (request.provides)
            print_typelib_line(format, name, g_irepository_get_version(repository, name));
        if (request.requirements && request.print_shlibs) {
            print_shared_libraries(path, g_irepository_get_shared_library(repository, name),
                                   request.isa_bits);
        }
        if (request.requirements) {
            gchar **needs = g_irepository_get_immediate_dependencies(repository, name);
            for (gchar **need = needs; need && *need; ++need)
                print_dependency(format, *need);
            g_strfreev(needs);
        }
    } else {
        cause = rejected_typelib_cause(error);
        report_unanswered(request, path, cause);
        g_free(cause);
        if (error)
            g_error_free(error);
    }
    // The repository does not free the typelibs it was given.
    g_object_unref(repository);
    g_typelib_free(typelib);
    return name != nullptr;
}

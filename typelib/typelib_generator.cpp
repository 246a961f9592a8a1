#include "typelib_generator.h"

#include "typelib_file.h"

#include <girepository.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const gchar default_format[] = "typelib(%n) = %v";

// The first '%' sequence of format that is not %n, %l, %v or %%; nullptr when
// there is none.
const gchar *bad_sequence(const gchar *format)
{
    for (const gchar *c = format; *c; ++c) {
        if (*c != '%')
            continue;
        if (c[1] != 'n' && c[1] != 'l' && c[1] != 'v' && c[1] != '%')
            return c;
        ++c;
    }
    return nullptr;
}

void print_typelib_line(const gchar *format, const gchar *name, const gchar *version)
{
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
            g_string_append(line, version);
        } else {
            g_string_append_c(line, '%');
        }
    }
    g_print("%s\n", line->str);
    g_string_free(line, TRUE);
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

// Each entry of the comma-separated list as rpm names a 64-bit library. An
// entry with a directory would have the installed typelib load the library from
// that path, which is the build machine's: it is required by its file name, and
// told.
void print_shared_libraries(const gchar *path, const gchar *list)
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
            g_print("%s()(64bit)\n", file_name);
    }
    g_strfreev(entries);
}

// Each typelib goes into a repository of its own: the files of one build may
// hold one namespace in several versions, and none needs another installed.
bool answer_file(const generator_request &request, const gchar *format, const gchar *path)
{
    gchar *cause = nullptr;
    GITypelib *typelib = read_typelib_file(path, &cause);
    if (!typelib) {
        g_printerr("typelibneeds: %s: %s\n", path, cause);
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
        if (request.needs && request.print_shlibs)
            print_shared_libraries(path, g_irepository_get_shared_library(repository, name));
        if (request.needs) {
            gchar **needs = g_irepository_get_immediate_dependencies(repository, name);
            for (gchar **need = needs; need && *need; ++need)
                print_dependency(format, *need);
            g_strfreev(needs);
        }
    } else {
        g_printerr("typelibneeds: %s: %s\n", path, error ? error->message : "not a typelib");
        if (error)
            g_error_free(error);
    }
    // The repository does not free the typelibs it was given.
    g_object_unref(repository);
    g_typelib_free(typelib);
    return name != nullptr;
}

// The names on standard input, one per line; blank lines are skipped.
bool answer_standard_input(const generator_request &request, const gchar *format)
{
    bool all_answered = true;
    char *line = nullptr;
    std::size_t capacity = 0;
    ssize_t length = 0;
    while ((length = getline(&line, &capacity, stdin)) >= 0) {
        if (length > 0 && line[length - 1] == '\n')
            line[--length] = '\0';
        if (length > 0 && !answer_file(request, format, line))
            all_answered = false;
    }
    if (std::ferror(stdin)) {
        g_printerr("typelibneeds: read error: %s\n", std::strerror(errno));
        all_answered = false;
    }
    std::free(line);
    return all_answered;
}

} // namespace

int generate_dependencies(const generator_request &request, gchar **files)
{
    const gchar *format = request.format ? request.format : default_format;
    if (const gchar *bad = bad_sequence(format)) {
        g_printerr("typelibneeds: --format: %.2s is not a placeholder: use %%n (namespace), %%l "
                   "(namespace in lower case), %%v (version) or %%%% (a percent sign)\n",
                   bad);
        return 1;
    }
    bool all_answered = true;
    if (!files || !*files) {
        all_answered = answer_standard_input(request, format);
    } else {
        for (gchar **file = files; *file; ++file) {
            if (!answer_file(request, format, *file))
                all_answered = false;
        }
    }
    return all_answered ? 0 : 1;
}

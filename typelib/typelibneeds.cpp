// typelibneeds: lists the shared libraries and the typelibs that a GObject
// Introspection namespace needs, as "shlib:" and "typelib:" lines.
#include <girepository.h>
#include <glib.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdio_ext.h>
#include <unistd.h>

namespace {

struct options {
    gchar *version_arg = nullptr;
    gboolean print_shlibs = FALSE;
    gboolean print_typelibs = FALSE;
    gchar **namespaces = nullptr;
};

// g_print flushes every line, so a failed write shows at once; its errno is kept
// here for the report at exit, where standard output is checked.
int stdout_errno = 0;

void print_need(const char *kind, const gchar *name)
{
    g_print("%s: %s\n", kind, name);
    if (stdout_errno == 0 && std::ferror(stdout))
        stdout_errno = errno != 0 ? errno : EIO;
}

// Every exit passes here, GLib's own after --help too. A descriptor that was
// never open loses nothing when nothing is pending.
void close_stdout()
{
    // GLib's --help text fails in its own g_print, the last call before exit.
    if (stdout_errno == 0)
        stdout_errno = errno;
    const bool failed_before = std::ferror(stdout) != 0;
    const bool pending = __fpending(stdout) != 0;
    errno = 0;
    const bool close_failed = std::fclose(stdout) != 0;
    const int error = close_failed ? errno : stdout_errno;
    if (failed_before || (close_failed && (pending || error != EBADF))) {
        if (error != 0) {
            std::fprintf(stderr, "typelibneeds: write error: %s\n", std::strerror(error));
        } else {
            std::fputs("typelibneeds: write error\n", stderr);
        }
        _exit(1);
    }
}

void print_shlibs(const gchar *name)
{
    // The repository keeps this list; an empty piece between two commas is printed too.
    const gchar *list = g_irepository_get_shared_library(nullptr, name);
    if (!list || !*list)
        return;
    gchar **pieces = g_strsplit(list, ",", -1);
    for (gchar **piece = pieces; *piece; ++piece)
        print_need("shlib", *piece);
    g_strfreev(pieces);
}

void print_typelibs(const gchar *name)
{
    gchar **dependencies = g_irepository_get_dependencies(nullptr, name);
    if (!dependencies)
        return;
    for (gchar **dependency = dependencies; *dependency; ++dependency)
        print_need("typelib", *dependency);
    g_strfreev(dependencies);
}

// Checks the command line, loads the namespace and prints what it needs.
// Returns the exit status; error is set where a library call reported one.
int list_needs(options &opts, GOptionContext *context, int argc, char **argv, GError **error)
{
    if (!g_option_context_parse(context, &argc, &argv, error)) {
        g_printerr("Failed to parse command line options: %s\n", (*error)->message);
        return 1;
    }
    if (!opts.namespaces) {
        g_printerr("Please specify at least one namespace\n");
        return 1;
    }
    if (g_strv_length(opts.namespaces) > 1) {
        g_printerr("Please specify only one namespace\n");
        return 1;
    }
    const gchar *name = opts.namespaces[0];
    if (!opts.print_shlibs && !opts.print_typelibs) {
        g_printerr("Please specify --print-shlibs, --print-typelibs or both.\n");
        return 1;
    }
    // The typelib belongs to the repository, which frees it: it is not ours to release.
    GITypelib *typelib = g_irepository_require(nullptr, name, opts.version_arg,
                                               static_cast<GIRepositoryLoadFlags>(0), error);
    if (!typelib) {
        g_printerr("Failed to load typelib: %s\n", (*error)->message);
        return 1;
    }
    if (opts.print_shlibs)
        print_shlibs(name);
    if (opts.print_typelibs)
        print_typelibs(name);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::setlocale(LC_ALL, "");
    std::atexit(close_stdout);

    options opts;
    const GOptionEntry entries[] = {
        {"version", 0, 0, G_OPTION_ARG_STRING, &opts.version_arg, "Typelib version to inspect",
         "VERSION"},
        {"print-shlibs", 0, 0, G_OPTION_ARG_NONE, &opts.print_shlibs,
         "List the shared libraries the typelib requires", nullptr},
        {"print-typelibs", 0, 0, G_OPTION_ARG_NONE, &opts.print_typelibs,
         "List other typelibs the inspected typelib requires", nullptr},
        {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_STRING_ARRAY, &opts.namespaces,
         "The typelib to inspect", "NAMESPACE"},
        // The all-empty terminator; GLib's G_OPTION_ENTRY_NULL does not compile as C++.
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    GOptionContext *context = g_option_context_new("- Inspect GI typelib");
    g_option_context_add_main_entries(context, entries, nullptr);

    GError *error = nullptr;
    const int status = list_needs(opts, context, argc, argv, &error);

    g_option_context_free(context);
    if (error)
        g_error_free(error);
    g_strfreev(opts.namespaces);
    g_free(opts.version_arg);
    return status;
}

// typelibneeds: lists the shared libraries and the typelibs that a GObject
// Introspection namespace (or a typelib file) needs, as "shlib:" and "typelib:"
// lines. It loads each typelib alone, so that a dependency that is not installed
// still gets listed instead of failing the whole run.
#include "program_suffix.h"
#include "typelib_file.h"
#include "typelib_generator.h"

#include <girepository.h>
#include <glib.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <stdio_ext.h>
#include <unistd.h>

namespace {

struct options {
    gchar *version_arg = nullptr;
    gboolean print_shlibs = FALSE;
    gboolean print_typelibs = FALSE;
    gchar **namespaces = nullptr;
    // The dependency generator's.
    gboolean provides = FALSE;
    gboolean requires_ = FALSE;
    gboolean multifile = FALSE;
    gchar *format = nullptr;
    gchar *isa_bits = nullptr;
    gboolean stop_rpmbuild = FALSE;
    gboolean recommends = FALSE;
    gboolean verbose = FALSE;
    gchar **plugins = nullptr;
    gchar **hosts = nullptr;
    gboolean answered = FALSE;             // only which files the generator answers
    gchar *name_of_name_version = nullptr; // NAME of a NAME-VERSION argument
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

// Whether the search path holds a typelib file of name in version: the library
// gives one error code for a file that is not there and one it cannot load (and
// its list of versions splits a version that holds a '-').
bool is_in_search_path(const gchar *name, const gchar *version)
{
    gchar *file_name = g_strdup_printf("%s-%s.typelib", name, version);
    bool found = false;
    for (const GSList *dir = g_irepository_get_search_path(); dir && !found; dir = dir->next) {
        gchar *path = g_build_filename(static_cast<const gchar *>(dir->data), file_name, nullptr);
        found = g_file_test(path, G_FILE_TEST_EXISTS) != FALSE;
        g_free(path);
    }
    g_free(file_name);
    return found;
}

// Adds the typelibs that namespace needs, directly or through others, to needs,
// depth first in the order each typelib names them, as the repository's own
// walk does; so the lines come out in its order. Each dependency is loaded
// alone; one that is not installed is listed but not walked. Typelibs may need
// each other: the one asked about (root, NAME-VERSION) is neither listed nor
// walked again, and each other one once.
void add_needs(const gchar *name, const gchar *root, GHashTable *needs)
{
    gchar **immediate = g_irepository_get_immediate_dependencies(nullptr, name);
    for (gchar **dependency = immediate; dependency && *dependency; ++dependency) {
        if (std::strcmp(*dependency, root) == 0 || g_hash_table_contains(needs, *dependency))
            continue; // walked already, or being walked
        g_hash_table_add(needs, g_strdup(*dependency));
        // A namespace holds no '-'; a version may.
        const gchar *dash = std::strchr(*dependency, '-');
        if (!dash)
            continue;
        gchar *dependency_name = g_strndup(*dependency, static_cast<gsize>(dash - *dependency));
        GError *error = nullptr;
        if (g_irepository_is_registered(nullptr, dependency_name, nullptr) ||
            g_irepository_require(nullptr, dependency_name, dash + 1, G_IREPOSITORY_LOAD_FLAG_LAZY,
                                  &error)) {
            add_needs(dependency_name, root, needs);
        } else if (!is_in_search_path(dependency_name, dash + 1)) {
            g_printerr("typelibneeds: %s is not installed; the typelibs it needs are not listed\n",
                       *dependency);
            g_error_free(error);
        } else {
            g_printerr("typelibneeds: %s cannot be loaded: %s; the typelibs it needs are not "
                       "listed\n",
                       *dependency, error->message);
            g_error_free(error);
        }
        g_free(dependency_name);
    }
    g_strfreev(immediate);
}

void print_typelibs(const gchar *name)
{
    GHashTable *needs = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);
    gchar *root = g_strdup_printf("%s-%s", name, g_irepository_get_version(nullptr, name));
    add_needs(name, root, needs);
    g_free(root);
    GHashTableIter iter;
    gpointer dependency = nullptr;
    g_hash_table_iter_init(&iter, needs);
    while (g_hash_table_iter_next(&iter, &dependency, nullptr))
        print_need("typelib", static_cast<const gchar *>(dependency));
    g_hash_table_unref(needs);
}

// A NAMESPACE argument that no namespace can be: a path to a typelib file, or to
// the .gir file that one is compiled from.
bool is_typelib_path(const gchar *argument)
{
    return std::strchr(argument, '/') != nullptr ||
           g_str_has_suffix(argument, ".typelib") != FALSE ||
           g_str_has_suffix(argument, ".gir") != FALSE;
}

// Loads the typelib file at path into the repository and returns the namespace
// it holds, or nullptr after a message.
const gchar *load_typelib_file(const gchar *path, const gchar *version)
{
    gchar *cause = nullptr;
    GITypelib *typelib = read_typelib_file(path, &cause);
    if (!typelib) {
        g_printerr("Failed to load typelib: %s: %s\n", path, cause);
        g_free(cause);
        return nullptr;
    }
    GError *error = nullptr;
    const gchar *name =
        g_irepository_load_typelib(nullptr, typelib, G_IREPOSITORY_LOAD_FLAG_LAZY, &error);
    if (!name) {
        cause = rejected_typelib_cause(error);
        g_printerr("Failed to load typelib: %s: %s\n", path, cause);
        g_free(cause);
        if (error)
            g_error_free(error);
        g_typelib_free(typelib);
        return nullptr;
    }
    const gchar *file_version = g_irepository_get_version(nullptr, name);
    if (version && g_strcmp0(version, file_version) != 0) {
        g_printerr("Failed to load typelib: %s holds %s version %s, not version %s\n", path, name,
                   file_version, version);
        return nullptr;
    }
    return name;
}

// The dependency generator, once its options are seen to go together. Returns
// the exit status.
// Loads the generator's module, which lies at GENERATOR_MODULE relative to this
// program's directory (in the build tree as where it is installed), and runs it.
int run_generator(const generator_request &request, gchar **files)
{
    g_autofree gchar *self = g_file_read_link("/proc/self/exe", nullptr);
    g_autofree gchar *dir = g_path_get_dirname(self ? self : "/");
    g_autofree gchar *path = g_build_filename(dir, GENERATOR_MODULE, nullptr);
    void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    const auto entry =
        module ? reinterpret_cast<generator_entry>(dlsym(module, TYPELIBNEEDS_GENERATOR_ENTRY))
               : nullptr;
    if (!entry) {
        g_printerr("typelibneeds: cannot load the generator: %s\n", dlerror());
        return 1;
    }
    return entry(&request, files);
}

int generate(const options &opts)
{
    const gchar *conflict = nullptr;
    if (opts.print_typelibs) {
        conflict = "--print-typelibs cannot be mixed with --provides or --requires, which list "
                   "a typelib's direct needs: drop --print-typelibs";
    } else if (opts.version_arg) {
        conflict = "--version cannot be mixed with --provides or --requires, which answer each "
                   "typelib file for the version it holds: drop --version";
    } else if (opts.recommends && (opts.provides || opts.requires_)) {
        conflict = "--recommends cannot be mixed with --provides or --requires: rpm asks for "
                   "each in a run of its own";
    } else if (opts.print_shlibs && !opts.requires_) {
        conflict = "--print-shlibs lists requirements: add --requires";
    } else if (opts.isa_bits && std::strcmp(opts.isa_bits, "32") != 0 &&
               std::strcmp(opts.isa_bits, "64") != 0) {
        conflict = "--isa-bits takes 32 or 64, the build's word size (rpm's %{__isa_bits})";
    }
    if (conflict) {
        g_printerr("typelibneeds: %s\n", conflict);
        return 1;
    }
    for (gchar **file = opts.namespaces; file && *file; ++file) {
        // A file in the working directory is a file, a program without a suffix too.
        program_language language = program_language::python;
        if (!is_typelib_path(*file) && g_file_test(*file, G_FILE_TEST_EXISTS) == FALSE &&
            program_suffix_of(*file, language).empty()) {
            g_printerr("typelibneeds: %s is a namespace: --provides and --requires read typelib "
                       "files; give the path of its .typelib file\n",
                       *file);
            return 1;
        }
    }
    const generator_request request{opts.provides != FALSE,
                                    opts.requires_ != FALSE,
                                    opts.print_shlibs != FALSE,
                                    opts.multifile != FALSE,
                                    opts.format,
                                    opts.isa_bits && std::strcmp(opts.isa_bits, "32") == 0 ? 32
                                                                                           : 64,
                                    opts.stop_rpmbuild != FALSE,
                                    opts.recommends != FALSE,
                                    opts.verbose != FALSE,
                                    opts.plugins,
                                    opts.hosts,
                                    false};
    return run_generator(request, opts.namespaces);
}

// Which of the files the generator answers, alone: a packager's tool picks the
// package's files so.
int list_answered(const options &opts)
{
    if (opts.provides || opts.requires_ || opts.recommends || opts.print_shlibs ||
        opts.print_typelibs || opts.version_arg || opts.format || opts.multifile || opts.isa_bits ||
        opts.stop_rpmbuild || opts.verbose || opts.plugins || opts.hosts) {
        g_printerr("typelibneeds: --answered goes alone: it lists the files that the generator "
                   "answers, and answers none\n");
        return 1;
    }
    generator_request request{};
    request.answered = true;
    return run_generator(request, opts.namespaces);
}

// Checks the command line, loads the namespace and prints what it needs.
// Returns the exit status; error is set where a library call reported one.
// Loads the namespace (NAME, NAME-VERSION or a typelib file) and prints what it
// needs.
int answer_namespace(options &opts, GError **error)
{
    const gchar *name = opts.namespaces[0];
    if (is_typelib_path(name)) {
        name = load_typelib_file(name, opts.version_arg);
        if (!name)
            return 1;
    } else {
        // NAME-VERSION, as --print-typelibs prints a need, is NAME with that version:
        // a namespace never holds a '-'.
        const gchar *version = opts.version_arg;
        if (const gchar *dash = std::strchr(name, '-')) {
            if (version && std::strcmp(version, dash + 1) != 0) {
                g_printerr("Failed to load typelib: %s names version %s, but --version asks for "
                           "%s\n",
                           name, dash + 1, version);
                return 1;
            }
            version = dash + 1;
            name = opts.name_of_name_version = g_strndup(name, static_cast<gsize>(dash - name));
        }
        // Alone: its dependencies are loaded one by one, where they are installed.
        // The typelib belongs to the repository, which frees it: it is not ours to release.
        if (!g_irepository_require(nullptr, name, version, G_IREPOSITORY_LOAD_FLAG_LAZY, error)) {
            g_printerr("Failed to load typelib: %s\n", (*error)->message);
            return 1;
        }
    }
    if (opts.print_shlibs)
        print_shlibs(name);
    if (opts.print_typelibs)
        print_typelibs(name);
    return 0;
}

int list_needs(options &opts, GOptionContext *context, int argc, char **argv, GError **error)
{
    if (!g_option_context_parse(context, &argc, &argv, error)) {
        g_printerr("Failed to parse command line options: %s\n", (*error)->message);
        // Who asks for our version with --version gets the option's own meaning.
        if (argc > 1 && std::strcmp(argv[argc - 1], "--version") == 0) {
            g_printerr("typelibneeds: --version VERSION picks the version of the typelib to "
                       "inspect; the program's own version ends the --help text\n");
        }
        return 1;
    }
    if (opts.answered)
        return list_answered(opts);
    if (opts.provides || opts.requires_ || opts.recommends)
        return generate(opts);
    if (opts.format || opts.multifile || opts.isa_bits || opts.stop_rpmbuild || opts.verbose ||
        opts.plugins || opts.hosts) {
        g_printerr("typelibneeds: --format, --multifile, --isa-bits, --stop-rpmbuild, --plugins, "
                   "--host and --verbose go with --provides, --requires or --recommends\n");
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
    if (!opts.print_shlibs && !opts.print_typelibs) {
        g_printerr("Please specify --print-shlibs, --print-typelibs or both.\n");
        return 1;
    }
    return answer_namespace(opts, error);
}

// The dependency generator's options, bound to opts, after the others. GLib
// copies the table.
void add_generator_options(GOptionContext *context, options &opts)
{
    const GOptionEntry entries[] = {
        {"provides", 0, 0, G_OPTION_ARG_NONE, &opts.provides,
         "Print what each typelib FILE provides, as a package dependency", nullptr},
        {"requires", 0, 0, G_OPTION_ARG_NONE, &opts.requires_,
         "Print the typelibs that each typelib FILE needs directly, as package dependencies",
         nullptr},
        {"format", 0, 0, G_OPTION_ARG_STRING, &opts.format,
         "Dependency line: %n namespace, %l namespace in lower case, %v version, %L a program's "
         "line, %% a percent sign (default: typelib(%n) = %v)",
         "TEMPLATE"},
        {"multifile", 0, 0, G_OPTION_ARG_NONE, &opts.multifile,
         "Print ;FILE before each file's dependencies (rpm's multifile protocol)", nullptr},
        {"isa-bits", 0, 0, G_OPTION_ARG_STRING, &opts.isa_bits,
         "The build's word size, 32 or 64 (default), for the names of shared libraries", "BITS"},
        {"stop-rpmbuild", 0, 0, G_OPTION_ARG_NONE, &opts.stop_rpmbuild,
         "For a file that cannot be answered, also print a line that stops rpmbuild", nullptr},
        {"recommends", 0, 0, G_OPTION_ARG_NONE, &opts.recommends,
         "Print the typelibs that each program FILE can use but does without (its optional "
         "needs)",
         nullptr},
        {"plugins", 0, 0, G_OPTION_ARG_STRING_ARRAY, &opts.plugins,
         "Programs that the program finds by listing a directory: the needs of files whose path "
         "matches the shell pattern (* crossing /) are recommended (repeatable)",
         "PATTERN"},
        {"host", 0, 0, G_OPTION_ARG_STRING_ARRAY, &opts.hosts,
         "Entry points that a host program runs: files whose path matches the pattern ENTRY, and "
         "the modules they load, take the versions that the host's FILE (a typelib, a program "
         "or a bundle) loads (repeatable; one host's files in the order given)",
         "ENTRY=FILE"},
        {"verbose", 'v', 0, G_OPTION_ARG_NONE, &opts.verbose,
         "Tell on standard error where each need of a program FILE was found", nullptr},
        {"answered", 0, 0, G_OPTION_ARG_NONE, &opts.answered,
         "Print the FILEs that the generator answers (typelibs, programs, bundles, ELF files), "
         "one per line",
         nullptr},
        // The all-empty terminator; GLib's G_OPTION_ENTRY_NULL does not compile as C++.
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    g_option_context_add_main_entries(context, entries, nullptr);
}

// The command line's options, bound to opts, with the usage text.
GOptionContext *option_context(options &opts)
{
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
    add_generator_options(context, opts);
    g_option_context_set_summary(
        context,
        "  typelibneeds [--version VERSION] [--print-shlibs] [--print-typelibs] NAMESPACE\n"
        "  typelibneeds [--version VERSION] [--print-shlibs] [--print-typelibs] FILE.typelib\n"
        "  typelibneeds --provides|--requires|--recommends [--print-shlibs] [--isa-bits BITS]\n"
        "               [--stop-rpmbuild] [--format TEMPLATE] [--multifile] [--plugins PATTERN]\n"
        "               [--host ENTRY=FILE] [-v] [FILE]...\n"
        "  typelibneeds --answered [FILE]...\n"
        "\n"
        "NAMESPACE may be NAME-VERSION. As a dependency generator it answers each FILE (a\n"
        "typelib, or a Python or JavaScript program), or each file named on standard input,\n"
        "one per line.");
    // --version is the typelib's: our own version goes at the end of --help.
    g_option_context_set_description(context, "typelibneeds " PEEKTOOLS_VERSION " (peektools)");

    return context;
}

} // namespace

int main(int argc, char **argv)
{
    std::setlocale(LC_ALL, "");
    std::atexit(close_stdout);

    options opts;
    GOptionContext *context = option_context(opts);
    GError *error = nullptr;
    const int status = list_needs(opts, context, argc, argv, &error);

    g_option_context_free(context);
    if (error)
        g_error_free(error);
    g_strfreev(opts.namespaces);
    g_strfreev(opts.plugins);
    g_strfreev(opts.hosts);
    g_free(opts.version_arg);
    g_free(opts.format);
    g_free(opts.isa_bits);
    g_free(opts.name_of_name_version);
    return status;
}

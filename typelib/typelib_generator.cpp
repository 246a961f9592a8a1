#include "typelib_generator.h"

#include "program_needs.h"
#include "resource_bundle.h"
#include "typelib_file.h"

#include <girepository.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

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

// rpm holds no '-' in a version (it starts the release): in rpm's own form a
// version's '-' is printed as '_', alike in what is provided and what is required.
// A need that names no version is "typelib(NS)" in rpm's form; a template's %v is
// then empty. For the caller to g_free.
gchar *typelib_line(const gchar *format, const gchar *name, const gchar *version)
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
        } else {
            g_string_append_c(line, '%');
        }
    }
    g_free(rpm_version);
    return g_string_free(line, FALSE);
}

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
        if (request.needs && request.print_shlibs) {
            print_shared_libraries(path, g_irepository_get_shared_library(repository, name),
                                   request.isa_bits);
        }
        if (request.needs) {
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

// The names on standard input, one per line; blank lines are skipped. False
// after a read error, told.
bool read_standard_input(GPtrArray *names)
{
    char *line = nullptr;
    std::size_t capacity = 0;
    ssize_t length = 0;
    while ((length = getline(&line, &capacity, stdin)) >= 0) {
        if (length > 0 && line[length - 1] == '\n')
            line[--length] = '\0';
        if (length > 0)
            g_ptr_array_add(names, g_strdup(line));
    }
    const bool read = std::ferror(stdin) == 0;
    if (!read)
        g_printerr("typelibneeds: read error: %s\n", std::strerror(errno));
    std::free(line);
    return read;
}

// A script that one of the files is, or holds: its name in messages (the file's,
// or "FILE:/resource/path" for one in a bundle), and its needs.
struct program_script {
    gchar *name;
    program_reading reading;
};

// A file read as a program: a script, or a resource bundle (a .gresource file, an
// ELF file) with the scripts inside it, perhaps none.
struct program_file {
    bool is_program;
    GArray *scripts; // program_script
    gchar *cause;    // the file could not be read
};

void add_script(program_file &file, const gchar *name, const char *source, gsize size,
                program_language language)
{
    const program_script script{g_strdup(name), read_program(source, size, language)};
    g_array_append_val(file.scripts, script);
}

// The file's bytes; nullptr with *cause set when it cannot be read.
GString *read_whole_file(const gchar *path, gchar **cause)
{
    GString *content = g_string_new(nullptr);
    std::FILE *in = std::fopen(path, "rbe");
    errno = 0;
    if (in) {
        char block[65536];
        for (std::size_t got = 0; (got = std::fread(block, 1, sizeof block, in)) > 0;)
            g_string_append_len(content, block, static_cast<gssize>(got));
    }
    if (!in || std::ferror(in)) {
        *cause = g_strdup(std::strerror(errno != 0 ? errno : EIO));
        g_string_free(content, TRUE);
        content = nullptr;
    }
    if (in)
        std::fclose(in);
    return content;
}

// Whether path is a Python or JavaScript program (by its name or its "#!" line)
// or a resource bundle, and if so the needs of its scripts. A link is none: it is
// answered for nothing.
program_file read_program_file(const gchar *path)
{
    program_file file{false, g_array_new(FALSE, FALSE, sizeof(program_script)), nullptr};
    struct stat link {};
    if (lstat(path, &link) == 0 && S_ISLNK(link.st_mode))
        return file;
    char head[256];
    gsize head_size = 0;
    if (std::FILE *in = std::fopen(path, "rbe")) {
        head_size = std::fread(head, 1, sizeof head, in);
        std::fclose(in);
    }
    program_language language = program_language::python;
    const bool script = program_language_of(path, head, head_size, language);
    const bundle_kind bundle = script ? bundle_kind::none : bundle_kind_of(path, head, head_size);
    if (!script && bundle == bundle_kind::none)
        return file;
    file.is_program = true;
    GString *content = read_whole_file(path, &file.cause);
    if (!content)
        return file;
    if (script) {
        add_script(file, path, content->str, content->len, language);
    } else {
        GPtrArray *scripts = g_ptr_array_new_with_free_func(free_bundled_script);
        if (read_bundled_scripts(reinterpret_cast<const guint8 *>(content->str), content->len,
                                 bundle, scripts, &file.cause)) {
            for (guint k = 0; k < scripts->len; ++k) {
                const auto *bundled = static_cast<const bundled_script *>(scripts->pdata[k]);
                gsize size = 0;
                const auto *source =
                    static_cast<const char *>(g_bytes_get_data(bundled->bytes, &size));
                gchar *name = g_strconcat(path, ":", bundled->path, nullptr);
                add_script(file, name, source ? source : "", size,
                           g_str_has_suffix(bundled->path, ".py") ? program_language::python
                                                                  : program_language::javascript);
                g_free(name);
            }
        }
        g_ptr_array_unref(scripts);
    }
    g_string_free(content, TRUE);
    return file;
}

void free_program_file(program_file &file)
{
    for (guint k = 0; k < file.scripts->len; ++k) {
        program_script &script = g_array_index(file.scripts, program_script, k);
        g_free(script.name);
        free_program_reading(script.reading);
    }
    g_array_free(file.scripts, TRUE);
    g_free(file.cause);
}

// The version of each namespace that the programs of the run require, where
// they require exactly one ("" where several): a program states require_version
// once, in its entry point, and imports everywhere.
GHashTable *versions_of_the_run(const program_file *programs, guint count)
{
    GHashTable *versions = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, nullptr);
    for (guint f = 0; f < count; ++f) {
        for (guint s = 0; s < programs[f].scripts->len; ++s) {
            const GArray *needs =
                g_array_index(programs[f].scripts, program_script, s).reading.needs;
            for (guint k = 0; k < needs->len; ++k) {
                const program_need &need = g_array_index(needs, program_need, k);
                if (need.optional || !need.version)
                    continue;
                const auto *known =
                    static_cast<const gchar *>(g_hash_table_lookup(versions, need.name));
                if (!known) {
                    g_hash_table_insert(versions, need.name, need.version);
                } else if (std::strcmp(known, need.version) != 0) {
                    g_hash_table_insert(versions, need.name, const_cast<gchar *>(""));
                }
            }
        }
    }
    return versions;
}

// The line of a program's need; a required need without a version takes the one
// the run requires, where it requires exactly one.
gchar *need_line(const generator_request &request, const program_need &need,
                 GHashTable *run_versions, bool &from_the_run)
{
    const gchar *version = need.version;
    from_the_run = false;
    if (!version && !need.optional) {
        const auto *run = static_cast<const gchar *>(g_hash_table_lookup(run_versions, need.name));
        from_the_run = (run != nullptr) && (*run != 0);
        version = from_the_run ? run : nullptr;
    }
    return typelib_line(request.format, need.name, version);
}

// A program's needs, the required ones with --requires, the optional ones with
// --recommends (but those that the file requires as they are), each line once for
// the file (a bundle's scripts together); with verbose, where each came from.
void answer_program(const generator_request &request, const gchar *path,
                    const program_file &program, GHashTable *run_versions)
{
    if (request.multifile)
        g_print(";%s\n", path);
    GHashTable *required = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);
    GHashTable *printed = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);
    for (int pass = 0; pass < 2; ++pass) {
        for (guint s = 0; s < program.scripts->len; ++s) {
            const program_script &script = g_array_index(program.scripts, program_script, s);
            const GArray *needs = script.reading.needs;
            for (guint k = 0; k < needs->len; ++k) {
                const program_need &need = g_array_index(needs, program_need, k);
                bool from_the_run = false;
                gchar *line = need_line(request, need, run_versions, from_the_run);
                // The first pass learns what the file requires.
                if (pass == 0) {
                    if (need.optional) {
                        g_free(line);
                    } else {
                        g_hash_table_add(required, line);
                    }
                    continue;
                }
                const bool wanted = need.optional ? request.recommends : request.needs;
                if (!wanted || (need.optional && g_hash_table_contains(required, line)) ||
                    g_hash_table_contains(printed, line)) {
                    g_free(line);
                    continue;
                }
                g_hash_table_add(printed, line);
                g_print("%s\n", line);
                if (request.verbose) {
                    g_printerr("%s:%d: %s (%s%s)\n", script.name, need.line, line, need.form,
                               from_the_run ? "; the version the run's other files require" : "");
                }
            }
            if (pass == 1 && script.reading.stopped) {
                g_printerr(
                    "typelibneeds: %s:%d: reading stops at %s; the needs before it are listed\n",
                    script.name, script.reading.stopped_line, script.reading.stopped);
            }
        }
    }
    g_hash_table_unref(printed);
    g_hash_table_unref(required);
}

} // namespace

int generate_dependencies(const generator_request &request, gchar **files)
{
    if (const gchar *bad = request.format ? bad_sequence(request.format) : nullptr) {
        g_printerr("typelibneeds: --format: %.2s is not a placeholder: use %%n (namespace), %%l "
                   "(namespace in lower case), %%v (version) or %%%% (a percent sign)\n",
                   bad);
        return 1;
    }
    bool all_answered = true;
    const bool by_hand = (files != nullptr) && (*files != nullptr);
    GPtrArray *names = g_ptr_array_new_with_free_func(g_free);
    if (by_hand) {
        for (gchar **file = files; *file; ++file)
            g_ptr_array_add(names, g_strdup(*file));
    } else {
        all_answered = read_standard_input(names);
    }
    // Programs are read first: one may take a version that another requires.
    auto *programs = g_new0(program_file, names->len);
    for (guint f = 0; f < names->len; ++f)
        programs[f] = read_program_file(static_cast<const gchar *>(g_ptr_array_index(names, f)));
    GHashTable *run_versions = versions_of_the_run(programs, names->len);
    for (guint f = 0; f < names->len; ++f) {
        const auto *path = static_cast<const gchar *>(g_ptr_array_index(names, f));
        if (!programs[f].is_program) {
            if (!answer_file(request, path, by_hand))
                all_answered = false;
        } else if (programs[f].cause) {
            report_unanswered(request, path, programs[f].cause);
            all_answered = false;
        } else {
            answer_program(request, path, programs[f], run_versions);
        }
    }
    g_hash_table_unref(run_versions);
    for (guint f = 0; f < names->len; ++f)
        free_program_file(programs[f]);
    g_free(programs);
    g_ptr_array_unref(names);
    return all_answered ? 0 : 1;
}

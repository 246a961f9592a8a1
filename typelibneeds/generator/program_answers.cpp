#include "typelib_generator.h"

#include "program_needs.h"
#include "resource_bundle.h"
#include "spread_work.h"
#include "text_store.h"
#include "typelib_answers.h"
#include "typelib_file.h"

#include <girepository.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <fnmatch.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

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
    std::string name;
    std::string module_path; // the file's path, or the resource's path in a bundle
    program_language language;
    std::string_view source;
    program_reading reading; // filled once the run's scripts are all read
    int host = -1;           // the host (a --host group) that runs it as an entry point
    bool launched = false;   // an executable file with a "#!" line
};

// A file read as a program: a script, or a resource bundle (a .gresource file, an
// ELF file) with the scripts inside it, perhaps none.
struct program_file {
    bool is_program = false;
    std::vector<program_script> scripts;
    std::string cause; // why the file could not be read; empty when it was
};

// One read, taken again when a signal cuts it short: the bytes read, or -1 with
// errno.
ssize_t read_once(int fd, char *into, std::size_t size)
{
    ssize_t got = 0;
    do {
        got = read(fd, into, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

// The file's first bytes, as many as head holds unless the file ends first.
// Returns 0, or the error of a read that failed.
int read_head(int fd, std::span<char> head, std::size_t &size)
{
    while (size < head.size()) {
        const ssize_t got = read_once(fd, head.data() + size, head.size() - size);
        if (got <= 0)
            return got < 0 ? errno : 0;
        size += static_cast<std::size_t>(got);
    }
    return 0;
}

// The file's size plus one, to read its end in the same piece; 0 where it has no
// size.
std::size_t expected_size(int fd)
{
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        return static_cast<std::size_t>(status.st_size) + 1;
    return 0;
}

// The rest of the file, after the `held` bytes of the text being written at the
// store's free space; `expected` as expected_size gives it. Returns 0, or the
// error of a read that failed.
int read_rest(text_store &store, int fd, std::size_t &held, std::size_t expected)
{
    for (;;) {
        const std::size_t want = expected > held ? expected - held : 65536;
        char *text = text_room(store, held, want);
        const ssize_t got = read_once(fd, text + held, want);
        if (got <= 0)
            return got < 0 ? errno : 0;
        held += static_cast<std::size_t>(got);
    }
}

// The scripts of a bundle, each by its name inside the bundle, their texts kept.
void add_bundled_scripts(program_file &file, const gchar *path,
                         const std::vector<bundled_script> &scripts, text_store &texts)
{
    for (const bundled_script &bundled : scripts) {
        // The bundle keeps scripts alone: each has a program's suffix.
        program_language bundled_language = program_language::javascript;
        program_suffix_of(bundled.path, bundled_language);
        file.scripts.push_back({std::string(path) + ":" + bundled.path,
                                bundled.path,
                                bundled_language,
                                store_text(texts, bundled.source),
                                {}});
    }
}

// Whether path is a Python or JavaScript program (by its name or its "#!" line)
// or a resource bundle, and if so the needs of its scripts, whose texts the store
// keeps. A link is none: it is answered for nothing. The file is opened once.
program_file read_program_file(const gchar *path, text_store &texts)
{
    program_file file;
    struct stat link {};
    if (lstat(path, &link) == 0 && S_ISLNK(link.st_mode))
        return file;
    program_language language = program_language::python;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A program by its name that cannot be opened is told as one.
        const int error = errno;
        if (program_language_of(path, {}, language)) {
            file.is_program = true;
            file.cause = std::strerror(error);
        }
        return file;
    }
    std::array<char, 256> head{};
    std::size_t size = 0;
    int error = read_head(fd, head, size);
    const std::string_view head_text(head.data(), size);
    const bool script = program_language_of(path, head_text, language);
    const bundle_kind bundle = script ? bundle_kind::none : bundle_kind_of(path, head_text);
    std::vector<bundled_script> scripts;
    if (bundle == bundle_kind::elf) {
        file.is_program = true;
        if (error != 0) {
            file.cause = std::strerror(error);
        } else if (!read_elf_scripts(fd, scripts, file.cause) && file.cause.empty()) {
            file.cause = "not an ELF file that can be read";
        }
    } else if (script || bundle != bundle_kind::none) {
        file.is_program = true;
        if (error == 0) {
            // The file's size, where it has one, lets the text be read in one piece.
            const std::size_t expected = expected_size(fd);
            std::memcpy(text_room(texts, 0, std::max(size, expected)), head.data(), size);
            error = read_rest(texts, fd, size, expected);
        }
        if (error != 0)
            file.cause = std::strerror(error);
    }
    struct stat status {};
    const bool launched =
        head_text.starts_with("#!") && fstat(fd, &status) == 0 && (status.st_mode & 0111) != 0;
    close(fd);
    if (!file.is_program || !file.cause.empty())
        return file;
    if (script) {
        file.scripts.push_back({path, path, language, keep_text(texts, size), {}, -1, launched});
        return file;
    }
    // The bundle's own bytes are not kept: its scripts are copied out of them.
    if (bundle == bundle_kind::gresource &&
        !read_gresource_scripts({texts.free_space, size}, scripts, file.cause))
        return file;
    add_bundled_scripts(file, path, scripts, texts);
    return file;
}

// The run's files, read on a few threads where there are many, each thread's
// texts kept in a store of its own among stores (one at least).
std::vector<program_file> read_program_files(const GPtrArray *names,
                                             std::vector<text_store> &stores)
{
    const unsigned threads = threads_for(names->len);
    stores.resize(threads);
    std::vector<program_file> programs(names->len);
    spread_work(names->len, threads, [&](std::size_t f, unsigned worker) {
        programs[f] = read_program_file(static_cast<const gchar *>(g_ptr_array_index(names, f)),
                                        stores[worker]);
    });
    return programs;
}

// Whether the generator answers the file as more than a typelib that it cannot
// read: a typelib by its name, a program by its name or its "#!" line, a bundle
// (a .gresource file, a GVariant database, an ELF file). A link is none: it is
// answered for nothing. A file that cannot be opened is one by its name.
bool is_answered(const gchar *path)
{
    struct stat link {};
    if (lstat(path, &link) == 0 && S_ISLNK(link.st_mode))
        return false;
    program_language language = program_language::python;
    if (std::string_view(path).ends_with(".typelib") || program_language_of(path, {}, language) ||
        bundle_kind_of(path, {}) != bundle_kind::none)
        return true;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::array<char, 256> head{};
    std::size_t size = 0;
    read_head(fd, head, size);
    close(fd);
    const std::string_view head_text(head.data(), size);
    return program_language_of(path, head_text, language) ||
           bundle_kind_of(path, head_text) != bundle_kind::none;
}

// Prints the names of the files that the generator answers, in their order.
void print_answered(const GPtrArray *names)
{
    for (guint f = 0; f < names->len; ++f) {
        const auto *path = static_cast<const gchar *>(g_ptr_array_index(names, f));
        if (is_answered(path))
            g_print("%s\n", path);
    }
}

// Decides the needs of every script of the run at once: a module's needs may
// depend on how the others load it.
void read_scripts(std::vector<program_file> &programs, gchar **plugins)
{
    std::vector<program_source> sources;
    for (const program_file &program : programs) {
        for (const program_script &script : program.scripts) {
            sources.push_back({script.name, script.module_path, script.language, script.source,
                               script.host, script.launched});
        }
    }
    std::vector<std::string> patterns;
    for (gchar **pattern = plugins; pattern && *pattern; ++pattern)
        patterns.emplace_back(*pattern);
    std::vector<program_reading> readings = read_programs(sources, patterns);
    std::size_t next = 0;
    for (program_file &program : programs) {
        for (program_script &script : program.scripts)
            script.reading = std::move(readings[next++]);
    }
}

// ---- versions that the typelibs fix ----

// The typelibs that a run's versioned needs load, read once a run: PyGObject and
// gjs load a typelib with those it depends on, and a namespace loaded later
// without a version takes the one already loaded.
struct typelib_dependencies {
    std::unordered_map<std::string, std::string> own; // "NS-V" to a typelib file of the run
    // "NS-V" to its immediate dependencies ("NS-V" each); absent: not read yet.
    std::unordered_map<std::string, std::vector<std::string>> read;
    std::unordered_set<std::string> not_installed;
};

// The file of the typelib NS-V: the run's own, else the first in the search path.
std::string typelib_path(const typelib_dependencies &typelibs, const std::string &key)
{
    if (const auto own = typelibs.own.find(key); own != typelibs.own.end())
        return own->second;
    g_irepository_get_default(); // which sets the search path up
    for (const GSList *dir = g_irepository_get_search_path(); dir; dir = dir->next) {
        std::string path =
            std::string(static_cast<const char *>(dir->data)) + "/" + key + ".typelib";
        if (access(path.c_str(), R_OK) == 0)
            return path;
    }
    return {};
}

// The immediate dependencies of NS-V, read through a repository of its own (the
// run may load other versions of the same namespaces); empty where it is not installed.
const std::vector<std::string> &immediate_dependencies(typelib_dependencies &typelibs,
                                                       const std::string &key)
{
    if (const auto found = typelibs.read.find(key); found != typelibs.read.end())
        return found->second;
    std::vector<std::string> &dependencies = typelibs.read[key];
    const std::string path = typelib_path(typelibs, key);
    gchar *cause = nullptr;
    GITypelib *typelib = path.empty() ? nullptr : read_typelib_file(path.c_str(), &cause);
    g_free(cause);
    if (!typelib) {
        typelibs.not_installed.insert(key);
        return dependencies;
    }
    auto *repository = static_cast<GIRepository *>(g_object_new(G_TYPE_IREPOSITORY, nullptr));
    GError *error = nullptr;
    const gchar *name =
        g_irepository_load_typelib(repository, typelib, G_IREPOSITORY_LOAD_FLAG_LAZY, &error);
    if (name) {
        gchar **needs = g_irepository_get_immediate_dependencies(repository, name);
        for (gchar **need = needs; need && *need; ++need)
            dependencies.emplace_back(*need);
        g_strfreev(needs);
    } else {
        typelibs.not_installed.insert(key);
        g_clear_error(&error);
    }
    g_object_unref(repository);
    g_typelib_free(typelib);
    return dependencies;
}

// Its members are read through a map's iterator, which cppcheck does not follow.
struct fixed_version {
    // cppcheck-suppress unusedStructMember
    std::string version;
    // cppcheck-suppress unusedStructMember
    std::string through; // the versioned need's typelib that loads it
    // cppcheck-suppress unusedStructMember
    std::string where; // for a host's: the host's file (and line) that states it
};
using fixed_map = std::unordered_map<std::string, fixed_version>;

// Entry points that a host program runs (--host PATTERN=FILE): the files whose
// path matches the pattern, and what the host's files have loaded before them.
struct host_group {
    std::string pattern;
    std::vector<std::string> files;
    fixed_map fixed;
};

// What the typelib root (NS-V) loads, each namespace at the version that the
// first root to reach it gives; breadth first, a bounded number of typelibs a root.
void add_fixed(typelib_dependencies &typelibs, const std::string &root, const std::string &where,
               fixed_map &fixed)
{
    std::vector<std::string> queue{root};
    std::unordered_set<std::string> seen{root};
    for (std::size_t k = 0; k < queue.size() && k < 256; ++k) {
        const std::string key = queue[k];
        const std::size_t dash = key.find('-');
        fixed.try_emplace(key.substr(0, dash), fixed_version{key.substr(dash + 1), root, where});
        for (const std::string &dependency : immediate_dependencies(typelibs, key)) {
            if (seen.insert(dependency).second)
                queue.push_back(dependency);
        }
    }
}

bool is_versioned(const program_need &need)
{
    return need.choices.size() == 1 && !need.choices[0].version.empty();
}

std::string root_of(const program_need &need)
{
    return need.choices[0].name + "-" + need.choices[0].version;
}

// What the versioned needs of a file load: the file's own needs first, then the
// ones that the run's other files gave it. A typelib of a need that is not
// installed is noted in unfixed.
fixed_map fixed_versions(typelib_dependencies &typelibs, const program_file &program,
                         std::string &unfixed)
{
    fixed_map fixed;
    for (const bool from_the_run : {false, true}) {
        for (const program_script &script : program.scripts) {
            for (const program_need &need : script.reading.needs) {
                if (!is_versioned(need) || need.from_the_run != from_the_run)
                    continue;
                add_fixed(typelibs, root_of(need), {}, fixed);
                if (typelibs.not_installed.count(root_of(need)) != 0 && unfixed.empty())
                    unfixed = root_of(need);
            }
        }
    }
    return fixed;
}

// The versions that the hosts which run a script load for a namespace, each once,
// in the hosts' order: a module that two hosts run needs what each loaded.
std::vector<const fixed_version *> host_versions(const std::vector<host_group> &hosts,
                                                 const program_script &script,
                                                 const std::string &name)
{
    std::vector<const fixed_version *> versions;
    for (const int host : script.reading.hosts) {
        const fixed_map &fixed = hosts[static_cast<std::size_t>(host)].fixed;
        const auto found = fixed.find(name);
        if (found != fixed.end() &&
            std::none_of(versions.begin(), versions.end(), [&](const fixed_version *v) {
                return v->version == found->second.version;
            }))
            versions.push_back(&found->second);
    }
    return versions;
}

void take_version(program_need &need, const fixed_version &taken)
{
    need.choices[0].version = taken.version;
    need.version_through = taken.through;
    need.version_host = taken.where;
    need.from_the_run = false;
}

// A need of one namespace that names no version, or takes the run's, takes the
// ones that the hosts running its file load (a need for each); else the one that
// the file's versioned needs load with them.
void fix_versions(typelib_dependencies &typelibs, const std::vector<host_group> &hosts,
                  program_file &program)
{
    bool wanted = false;
    for (const program_script &script : program.scripts) {
        for (const program_need &need : script.reading.needs) {
            wanted = wanted || (need.choices.size() == 1 &&
                                (need.choices[0].version.empty() || need.from_the_run));
        }
    }
    if (!wanted)
        return;
    std::string unfixed;
    const auto fixed = fixed_versions(typelibs, program, unfixed);
    for (program_script &script : program.scripts) {
        std::vector<program_need> needs;
        for (program_need &need : script.reading.needs) {
            needs.push_back(std::move(need));
            program_need &taking = needs.back();
            if (taking.choices.size() != 1 ||
                !(taking.choices[0].version.empty() || taking.from_the_run))
                continue;
            const auto by_hosts = host_versions(hosts, script, taking.choices[0].name);
            const auto found = fixed.find(taking.choices[0].name);
            if (!by_hosts.empty()) {
                const program_need unversioned = taking;
                take_version(taking, *by_hosts[0]);
                for (std::size_t k = 1; k < by_hosts.size(); ++k)
                    take_version(needs.emplace_back(unversioned), *by_hosts[k]);
            } else if (found != fixed.end() && found->second.through != root_of(taking)) {
                take_version(taking, found->second);
            } else if (taking.choices[0].version.empty()) {
                taking.version_unfixed = unfixed;
            }
        }
        script.reading.needs = std::move(needs);
    }
}

// The --host groups, one a pattern, in the order first given; false (and told)
// for an argument that is not PATTERN=FILE.
bool parse_hosts(gchar **arguments, std::vector<host_group> &hosts)
{
    for (gchar **argument = arguments; argument && *argument; ++argument) {
        const std::string_view text(*argument);
        const std::size_t equals = text.find('=');
        if (equals == 0 || equals == std::string_view::npos || equals + 1 == text.size()) {
            g_printerr("typelibneeds: --host %s: give ENTRY=FILE, a pattern of the files that "
                       "the host runs and a file of the host\n",
                       *argument);
            return false;
        }
        const std::string_view pattern = text.substr(0, equals);
        auto group = std::find_if(hosts.begin(), hosts.end(),
                                  [&](const host_group &h) { return h.pattern == pattern; });
        if (group == hosts.end())
            group = hosts.insert(hosts.end(), host_group{std::string(pattern), {}, {}});
        group->files.emplace_back(text.substr(equals + 1));
    }
    return true;
}

// Each script that a host runs as an entry point: the first pattern that its name
// (or its path in a bundle) matches, '*' crossing '/'.
void mark_entries(std::vector<program_file> &programs, const std::vector<host_group> &hosts)
{
    for (program_file &program : programs) {
        for (program_script &script : program.scripts) {
            for (std::size_t h = 0; h < hosts.size() && script.host < 0; ++h) {
                const char *pattern = hosts[h].pattern.c_str();
                if (fnmatch(pattern, script.name.c_str(), 0) == 0 ||
                    fnmatch(pattern, script.module_path.c_str(), 0) == 0)
                    script.host = static_cast<int>(h);
            }
        }
    }
}

// What a host program has loaded: the versions that its scripts state for
// others (imports.gi.versions), then those of its needs, then the versions stated
// only where a failure goes on.
void add_host_program(typelib_dependencies &typelibs, const program_file &program, fixed_map &fixed)
{
    const auto add = [&](const program_script &script, const program_need &need) {
        if (is_versioned(need)) {
            add_fixed(typelibs, root_of(need), script.name + ":" + std::to_string(need.line),
                      fixed);
        }
    };
    for (const program_script &script : program.scripts) {
        for (const program_need &stated : script.reading.stated_versions) {
            if (!stated.optional)
                add(script, stated);
        }
    }
    for (const program_script &script : program.scripts) {
        for (const program_need &need : script.reading.needs)
            add(script, need);
    }
    for (const program_script &script : program.scripts) {
        for (const program_need &stated : script.reading.stated_versions) {
            if (stated.optional)
                add(script, stated);
        }
    }
}

// What each host's files load, in the order given: a typelib its own namespace
// and version with its dependencies, a program (a script, a bundle) what
// add_host_program takes. False (and told) where a file cannot be read.
bool read_hosts(typelib_dependencies &typelibs, std::vector<host_group> &hosts, text_store &texts)
{
    bool all_read = true;
    for (host_group &host : hosts) {
        for (const std::string &file : host.files) {
            if (file.ends_with(".typelib")) {
                const std::size_t slash = file.rfind('/') + 1;
                const std::string root = file.substr(slash, file.size() - slash - 8);
                typelibs.own.emplace(root, file);
                add_fixed(typelibs, root, file, host.fixed);
                if (typelibs.not_installed.count(root) == 0)
                    continue;
                g_printerr("typelibneeds: --host %s: not a typelib that can be read\n",
                           file.c_str());
                all_read = false;
                continue;
            }
            std::vector<program_file> programs{read_program_file(file.c_str(), texts)};
            const program_file &program = programs.front();
            if (!program.is_program || !program.cause.empty()) {
                g_printerr("typelibneeds: --host %s: %s\n", file.c_str(),
                           program.is_program ? program.cause.c_str()
                                              : "not a typelib, a program or a resource bundle");
                all_read = false;
                continue;
            }
            read_scripts(programs, nullptr);
            add_host_program(typelibs, program, host.fixed);
        }
    }
    return all_read;
}

std::string choice_line(const gchar *format, const need_choice &choice, int source_line)
{
    gchar *line =
        typelib_line(format, choice.name.c_str(),
                     choice.version.empty() ? nullptr : choice.version.c_str(), source_line);
    std::string text(line);
    g_free(line);
    return text;
}

// The line of a program's need: alternatives as rpm's rich dependency, or joined
// as Debian writes them for a template.
std::string need_line(const generator_request &request, const program_need &need)
{
    if (need.choices.size() == 1)
        return choice_line(request.format, need.choices.front(), need.line);
    std::string line = request.format ? "" : "(";
    for (std::size_t k = 0; k < need.choices.size(); ++k) {
        if (k > 0)
            line += request.format ? " | " : " or ";
        line += choice_line(request.format, need.choices[k], need.line);
    }
    return request.format ? line : line + ")";
}

// A program's needs as decided, the required ones with --requires, the optional
// ones with --recommends (but those whose line a required one prints), each line
// once for the file (a bundle's scripts together); with verbose, where each came
// from.
// Where -v says the need's version came from: "; version at line 3", ...
std::string version_note(const program_need &need)
{
    if (!need.version_unfixed.empty()) {
        return "; no version: the typelib " + need.version_unfixed +
               " is not installed, so what it loads is not known";
    }
    if (!need.version_host.empty()) {
        return "; the version that its host loads (" + need.version_through + ", " +
               need.version_host + ")";
    }
    if (!need.version_through.empty())
        return "; the version that " + need.version_through + " loads";
    if (need.from_the_run)
        return "; what the run's other files state";
    if (need.version_line != 0)
        return "; version at line " + std::to_string(need.version_line);
    return "";
}

// The first place that the reader of a script could not follow, on standard error.
void tell_trouble(const program_script &script)
{
    const program_reading &reading = script.reading;
    if (!reading.trouble.empty() && reading.resumed_line == 0) {
        g_printerr("typelibneeds: %s:%d: %s; reading stops there\n", script.name.c_str(),
                   reading.trouble_line, reading.trouble.c_str());
    } else if (!reading.trouble.empty()) {
        g_printerr("typelibneeds: %s:%d: %s; reading goes on at line %d\n", script.name.c_str(),
                   reading.trouble_line, reading.trouble.c_str(), reading.resumed_line);
    }
}

void answer_program(const generator_request &request, const gchar *path,
                    const program_file &program)
{
    if (request.multifile)
        g_print(";%s\n", path);
    std::vector<std::vector<std::string>> lines;
    std::unordered_set<std::string> required;
    for (const program_script &script : program.scripts) {
        lines.emplace_back();
        for (const program_need &need : script.reading.needs) {
            lines.back().push_back(need_line(request, need));
            if (!need.optional)
                required.insert(lines.back().back());
        }
    }
    std::unordered_set<std::string> printed;
    for (std::size_t s = 0; s < program.scripts.size(); ++s) {
        const program_script &script = program.scripts[s];
        for (std::size_t k = 0; k < script.reading.needs.size(); ++k) {
            const program_need &need = script.reading.needs[k];
            const std::string &line = lines[s][k];
            const bool wanted = need.optional ? request.recommends : request.requirements;
            if (!wanted || (need.optional && required.count(line) != 0) ||
                !printed.insert(line).second)
                continue;
            g_print("%s\n", line.c_str());
            if (request.verbose) {
                g_printerr("%s:%d: %s (%s%s; %s)\n", script.name.c_str(), need.line, line.c_str(),
                           need.form, version_note(need).c_str(), reason_text(need).c_str());
            }
        }
        tell_trouble(script);
    }
}

} // namespace

int generate_dependencies(const generator_request &request, gchar **files)
{
    if (const gchar *bad = request.format ? bad_sequence(request.format) : nullptr) {
        g_printerr("typelibneeds: --format: %.2s is not a placeholder: use %%n (namespace), %%l "
                   "(namespace in lower case), %%v (version), %%L (a program's line) or %%%% (a "
                   "percent sign)\n",
                   bad);
        return 1;
    }
    std::vector<host_group> hosts;
    if (!parse_hosts(request.hosts, hosts))
        return 1;
    bool all_answered = true;
    const bool by_hand = (files != nullptr) && (*files != nullptr);
    GPtrArray *names = g_ptr_array_new_with_free_func(g_free);
    if (by_hand) {
        for (gchar **file = files; *file; ++file)
            g_ptr_array_add(names, g_strdup(*file));
    } else {
        all_answered = read_standard_input(names);
    }
    if (request.answered) {
        print_answered(names);
        g_ptr_array_unref(names);
        return all_answered ? 0 : 1;
    }
    // Programs are read first: one may take a version that another requires.
    std::vector<text_store> stores;
    std::vector<program_file> programs = read_program_files(names, stores);
    text_store &texts = stores.front();
    mark_entries(programs, hosts);
    read_scripts(programs, request.plugins);
    typelib_dependencies typelibs;
    for (guint f = 0; f < names->len; ++f) {
        const std::string path = static_cast<const gchar *>(g_ptr_array_index(names, f));
        const std::size_t slash = path.rfind('/') + 1;
        if (path.ends_with(".typelib"))
            typelibs.own.emplace(path.substr(slash, path.size() - slash - 8), path);
    }
    if (!read_hosts(typelibs, hosts, texts))
        all_answered = false;
    for (program_file &program : programs)
        fix_versions(typelibs, hosts, program);
    for (guint f = 0; f < names->len; ++f) {
        const auto *path = static_cast<const gchar *>(g_ptr_array_index(names, f));
        if (!programs[f].is_program) {
            if (!answer_file(request, path, by_hand))
                all_answered = false;
        } else if (!programs[f].cause.empty()) {
            report_unanswered(request, path, programs[f].cause.c_str());
            all_answered = false;
        } else {
            answer_program(request, path, programs[f]);
        }
    }
    g_ptr_array_unref(names);
    return all_answered ? 0 : 1;
}

extern "C" __attribute__((visibility("default"))) int
typelibneeds_generate(const generator_request *request, gchar **files)
{
    return generate_dependencies(*request, files);
}

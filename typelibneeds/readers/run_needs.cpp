// The decision over a run's files: which files are read in full, which load
// which and the hosts that run each, the rules that cross files (a plugin, a
// module loaded only in tries that go on) and the versions that the run states.
// Each file alone is decided in file_needs.cpp.
#include "program_needs.h"

#include "decision.h"
#include "program_reader.h"
#include "spread_work.h"

#include <algorithm>
#include <fnmatch.h>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

bool names_interpreter(std::string_view line, std::string_view interpreter)
{
    // The program's own name, or its name after env: /usr/bin/python3, env -S gjs -m.
    for (std::size_t at = line.find(interpreter); at != std::string_view::npos;
         at = line.find(interpreter, at + 1)) {
        if (at == 0 || line[at - 1] == '/' || line[at - 1] == ' ' || line[at - 1] == '\t')
            return true;
    }
    return false;
}

// A module path: the script's path without its suffix, and a package's
// __init__ as the package; "." and ".." steps taken.
std::string module_path_of(std::string_view path)
{
    program_language language = program_language::python;
    path.remove_suffix(program_suffix_of(path, language).size());
    if (path.ends_with("/__init__"))
        path.remove_suffix(9);
    std::vector<std::string_view> parts;
    for (std::size_t from = 0; from <= path.size();) {
        const std::size_t slash = std::min(path.find('/', from), path.size());
        const std::string_view part = path.substr(from, slash - from);
        if (part == ".." && !parts.empty() && parts.back() != "..") {
            parts.pop_back();
        } else if (part != "." && !(part.empty() && from > 0)) {
            parts.push_back(part);
        }
        from = slash + 1;
    }
    std::string joined;
    for (std::size_t k = 0; k < parts.size(); ++k)
        joined.append(k > 0 ? "/" : "").append(parts[k]);
    return joined;
}

// Whether a failure to load a script lets the program go on wherever it is loaded;
// being_decided while its loads are followed, so that a cycle of them decides nothing.
enum class load_verdict { may_fail, may_not_fail, being_decided };

struct run_state {
    const std::vector<program_source> &sources;
    std::vector<source_reading> readings;
    std::vector<program_reading> results;
    class_map classes;
    std::vector<std::string> module_paths; // per script; the indexes below view them
    // Per script read in part, the module path that each relative import names.
    std::vector<std::vector<std::string>> relative_paths;
    std::unordered_map<std::string_view, std::vector<std::size_t>> by_suffix; // "b", "a/b"
    std::unordered_map<std::string_view, std::size_t> by_path;
    std::unordered_map<std::string_view, std::vector<std::size_t>> by_folder; // "a/b": a/b/c.js

    std::unordered_set<std::string> packages; // directories that hold an __init__.py
    // Per script, the loads of it: (loading script, its load's index).
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> loaded_by;
    struct decided {
        // cppcheck-suppress unusedStructMember ; read as known->second.state
        load_verdict state;
        // cppcheck-suppress unusedStructMember ; read as known->second.file
        std::string file;
        // cppcheck-suppress unusedStructMember ; read as known->second.line
        int line;
    };
    std::unordered_map<std::string, decided> optional_memo; // by "script/kind"
};

// The path that Python imports a file by: from the top of its package (the
// directories above it that hold an __init__ of the run), "a/b" for a/b.py in
// package a; the whole path for other files, which gjs finds along its search path.
std::string import_path(const std::string &path, bool python,
                        const std::unordered_set<std::string> &packages)
{
    if (!python)
        return path;
    std::size_t start = path.rfind('/');
    while (start != std::string::npos && start > 0 && packages.count(path.substr(0, start)) != 0)
        start = path.rfind('/', start - 1);
    return start == std::string::npos ? path : path.substr(start + 1);
}

void index_modules(run_state &run)
{
    for (std::size_t k = 0; k < run.sources.size(); ++k) {
        if (run.sources[k].module_path.ends_with("/__init__.py"))
            run.packages.insert(run.module_paths[k]);
    }
    for (std::size_t k = 0; k < run.sources.size(); ++k) {
        const std::string_view path = run.module_paths[k];
        run.by_path.emplace(path, k);
        if (const std::size_t slash = path.rfind('/'); slash != std::string::npos)
            run.by_folder[path.substr(0, slash)].push_back(k);
        for (std::size_t slash = path.size(); slash != std::string::npos && slash > 0;) {
            slash = path.rfind('/', slash - 1);
            const std::string_view suffix =
                slash == std::string::npos ? path : path.substr(slash + 1);
            if (!suffix.empty())
                run.by_suffix[suffix].push_back(k);
        }
    }
}

// Me.imports.a.b, where a/b is a folder of the program's tree (the nearest above
// the loading script's directory): gjs gives an importer of the modules directly
// in it, loaded as they are named; each is taken as loaded.
std::vector<std::size_t> folder_loaded(const run_state &run, const std::string &directory,
                                       const module_load &load)
{
    for (const std::string &candidate : load.candidates) {
        // The directories from the script's up: "a/b/", "a/", then "".
        for (std::size_t end = directory.size();;) {
            const auto found = run.by_folder.find(directory.substr(0, end) + candidate);
            if (found != run.by_folder.end())
                return found->second;
            if (end == 0)
                break;
            const std::size_t slash = end >= 2 ? directory.rfind('/', end - 2) : std::string::npos;
            end = slash == std::string::npos ? 0 : slash + 1;
        }
    }
    return {};
}

// The scripts that a load names: the first candidate that any file of the run
// is; a relative one from the loading script's directory; for Me.imports, one
// under a directory above the loading script, else a folder's modules.
std::vector<std::size_t> scripts_loaded(const run_state &run, std::size_t from,
                                        const module_load &load)
{
    const std::string &own = run.sources[from].module_path;
    const std::string directory = own.substr(0, own.rfind('/') + 1);
    for (const std::string &candidate : load.candidates) {
        if (candidate.starts_with("./") || candidate.starts_with("../")) {
            const auto found = run.by_path.find(module_path_of(directory + candidate));
            if (found != run.by_path.end())
                return {found->second};
            continue;
        }
        const auto found = run.by_suffix.find(candidate);
        if (found == run.by_suffix.end())
            continue;
        if (!load.in_own_tree)
            return found->second;
        std::vector<std::size_t> in_tree;
        for (const std::size_t k : found->second) {
            const std::string_view path = run.module_paths[k];
            if (directory.starts_with(path.substr(0, path.size() - candidate.size())))
                in_tree.push_back(k);
        }
        if (!in_tree.empty())
            return in_tree;
    }
    return load.in_own_tree ? folder_loaded(run, directory, load) : std::vector<std::size_t>{};
}

// Whether every load of the script in the run lets a failure of the class kind
// go on (or hands it to a script that is itself loaded so), with the first such
// load as the reason.
bool loaded_only_where_it_may_fail(run_state &run, std::size_t script, std::string_view kind,
                                   std::string &file, int &line)
{
    const std::string key = std::to_string(script) + "/" + std::string(kind);
    if (const auto known = run.optional_memo.find(key); known != run.optional_memo.end()) {
        file = known->second.file;
        line = known->second.line;
        return known->second.state == load_verdict::may_fail;
    }
    run.optional_memo[key] = {load_verdict::being_decided, {}, 0};
    bool goes_on = !run.loaded_by[script].empty();
    std::string first_file;
    int first_line = 0;
    for (const auto &[loader, index] : run.loaded_by[script]) {
        const source_reading &reading = run.readings[loader];
        const module_load &load = reading.modules[index];
        const failure_outcome o =
            outcome_of_failure(reading, run.classes, load.guard, load.function, kind);
        std::string outer_file;
        int outer_line = 0;
        const bool ok =
            o.what == failure_outcome::goes_on ||
            (o.what == failure_outcome::escapes &&
             loaded_only_where_it_may_fail(run, loader, o.leaves_as, outer_file, outer_line));
        if (!ok) {
            goes_on = false;
            break;
        }
        if (first_file.empty()) {
            first_file = run.sources[loader].name;
            first_line = load.line;
        }
    }
    run.optional_memo[key] = {goes_on ? load_verdict::may_fail : load_verdict::may_not_fail,
                              first_file, first_line};
    file = first_file;
    line = first_line;
    return goes_on;
}

// The files read in part that load a module: by the name that an absolute import
// gives, or the module path that a relative one names.
using loaders_by_name = std::unordered_map<std::string_view, std::vector<std::size_t>>;

// The files not yet taken that load what the wanted names (each a name, and
// whether relative) name: the next round of files to read in full. The indexes
// hold files read in part alone, and a file taken is read in full in its round.
std::vector<std::size_t> next_round(const std::vector<std::pair<std::string, bool>> &wanted,
                                    loaders_by_name &absolute, loaders_by_name &relative,
                                    std::vector<char> &taken)
{
    std::vector<std::size_t> round;
    for (const auto &[name, is_relative] : wanted) {
        loaders_by_name &loaders = is_relative ? relative : absolute;
        const auto found = loaders.find(name);
        if (found == loaders.end())
            continue;
        for (const std::size_t k : found->second) {
            if (!taken[k]) {
                taken[k] = 1;
                round.push_back(k);
            }
        }
        loaders.erase(found);
    }
    return round;
}

// The files read in part that load a file read in full: read in full, and so
// on, as far as loads reach. An absolute import loads a file where it names the
// top of the file's import path (its top-level package, or itself); a relative
// one, where it names the file.
void read_loaders_in_full(run_state &run)
{
    loaders_by_name absolute;
    loaders_by_name relative;
    std::vector<std::pair<std::string, bool>> wanted; // a name, and whether relative
    const auto want = [&](std::size_t k) {
        const std::string &path = run.module_paths[k];
        const std::string imported =
            import_path(path, run.sources[k].language == program_language::python, run.packages);
        wanted.emplace_back(imported.substr(0, imported.find('/')), false);
        wanted.emplace_back(path, true);
    };
    for (std::size_t k = 0; k < run.sources.size(); ++k) {
        if (!run.readings[k].partial) {
            want(k);
            continue;
        }
        for (const std::string_view name : run.readings[k].loaded_names)
            absolute[name].push_back(k);
        for (const std::string &path : run.relative_paths[k])
            relative[path].push_back(k);
    }
    // In rounds: the loaders of what the last round read, read on a few threads.
    std::vector<char> taken(run.sources.size());
    while (!wanted.empty()) {
        const std::vector<std::size_t> round = next_round(wanted, absolute, relative, taken);
        wanted.clear();
        spread_work(round.size(), threads_for(round.size()), [&](std::size_t r, unsigned) {
            run.readings[round[r]] = source_reading{};
            read_python_source(run.sources[round[r]].text, run.readings[round[r]]);
        });
        for (const std::size_t k : round)
            want(k);
    }
}

bool matches_plugins(const program_source &source, const std::vector<std::string> &patterns)
{
    for (const std::string &pattern : patterns) {
        if (fnmatch(pattern.c_str(), source.name.c_str(), 0) == 0 ||
            fnmatch(pattern.c_str(), source.module_path.c_str(), 0) == 0)
            return true;
    }
    return false;
}

// What the run's files state for each namespace, where they state one thing: a
// version, or alternatives. A program states require_version once, in its entry
// point, and imports everywhere. What they require counts first; what only
// optional code states counts where nothing required does.
struct stated_choices {
    // cppcheck-suppress unusedStructMember ; read through run_choices
    std::vector<need_choice> choices;
    bool several = false; // the run states more than one
};

struct run_versions {
    std::unordered_map<std::string, stated_choices> required;
    std::unordered_map<std::string, stated_choices> optional;
};

// Whether every choice of part is one of whole's.
bool among(const std::vector<need_choice> &part, const std::vector<need_choice> &whole)
{
    return std::all_of(part.begin(), part.end(), [&](const need_choice &c) {
        return std::find(whole.begin(), whole.end(), c) != whole.end();
    });
}

// A version that is one of stated alternatives states them (gjs's versions line
// before a try whose handler falls back to another).
void note_stated(std::unordered_map<std::string, stated_choices> &stated, const program_need &need)
{
    for (const need_choice &choice : need.choices) {
        const auto [known, added] = stated.try_emplace(choice.name, stated_choices{need.choices});
        if (added || among(need.choices, known->second.choices))
            continue;
        if (among(known->second.choices, need.choices)) {
            known->second.choices = need.choices;
        } else {
            known->second.several = true;
        }
    }
}

run_versions versions_of_the_run(const std::vector<program_reading> &readings)
{
    run_versions versions;
    for (const program_reading &reading : readings) {
        for (const auto *needs : {&reading.needs, &reading.stated_versions}) {
            for (const program_need &need : *needs) {
                if (need.choices.size() == 1 && need.choices[0].version.empty())
                    continue;
                note_stated(need.optional ? versions.optional : versions.required, need);
            }
        }
    }
    return versions;
}

// The choices that the run states for a namespace; nullptr where it states none
// or several.
const std::vector<need_choice> *run_choices(const run_versions &versions, const std::string &name)
{
    for (const auto *stated : {&versions.required, &versions.optional}) {
        const auto found = stated->find(name);
        if (found != stated->end())
            return found->second.several ? nullptr : &found->second.choices;
    }
    return nullptr;
}

// A need of one namespace without a version takes what the run states for it,
// where it states one thing: the program has loaded that version when the load
// comes, whether or not the program goes on without it.
void take_the_runs_versions(std::vector<program_reading> &readings)
{
    const run_versions versions = versions_of_the_run(readings);
    for (program_reading &reading : readings) {
        for (program_need &need : reading.needs) {
            if (need.choices.size() != 1 || !need.choices[0].version.empty())
                continue;
            if (const std::vector<need_choice> *stated =
                    run_choices(versions, need.choices[0].name)) {
                need.choices = *stated;
                need.from_the_run = true;
            }
        }
    }
}

// A file's first reading, its module path and, read in part, the module path that
// each relative import names: its directory and the name.
void read_first(run_state &run, std::size_t k)
{
    const program_source &source = run.sources[k];
    source_reading &reading = run.readings[k];
    if (source.language == program_language::python) {
        read_python_source(source.text, reading, true);
    } else {
        read_javascript_source(source.text, reading);
    }
    run.module_paths[k] = module_path_of(source.module_path);
    if (!reading.partial)
        return;
    const std::string directory = source.module_path.substr(0, source.module_path.rfind('/') + 1);
    for (const std::string &name : reading.loaded_relative)
        run.relative_paths[k].push_back(module_path_of(directory + name));
}

// Reads every file, in part where it never names gi, then in full where it loads
// a file that states needs; indexes which files load which.
void read_all(run_state &run)
{
    // Each file's first reading is its own: a large run's are read on a few threads.
    run.module_paths.resize(run.sources.size());
    run.relative_paths.resize(run.sources.size());
    spread_work(run.sources.size(), threads_for(run.sources.size()),
                [&run](std::size_t k, unsigned) { read_first(run, k); });
    for (const source_reading &reading : run.readings)
        add_classes(run.classes, reading);
    index_modules(run);
    read_loaders_in_full(run);
    run.loaded_by.resize(run.sources.size());
    for (std::size_t k = 0; k < run.sources.size(); ++k) {
        for (std::size_t m = 0; m < run.readings[k].modules.size(); ++m) {
            for (const std::size_t loaded : scripts_loaded(run, k, run.readings[k].modules[m])) {
                if (loaded != k)
                    run.loaded_by[loaded].emplace_back(k, m);
            }
        }
    }
}

// Adds the host to the file and to every file that it loads, as far as loads
// reach.
void spread_host(run_state &run, std::size_t entry, int host)
{
    std::vector<std::size_t> reached{entry};
    while (!reached.empty()) {
        const std::size_t k = reached.back();
        reached.pop_back();
        std::vector<int> &hosts = run.results[k].hosts;
        if (std::find(hosts.begin(), hosts.end(), host) != hosts.end())
            continue;
        hosts.push_back(host);
        for (const module_load &load : run.readings[k].modules) {
            for (const std::size_t loaded : scripts_loaded(run, k, load))
                reached.push_back(loaded);
        }
    }
}

// The hosts that run each file: a file that a host's pattern names is its entry
// point, and the files it loads run there too. A program of its own (an
// executable "#!" file) runs in no host, and the modules it loads are no entry
// points of a host's pattern.
void spread_hosts(run_state &run)
{
    constexpr int own_program = -2;
    for (std::size_t k = 0; k < run.sources.size(); ++k) {
        if (run.sources[k].launched)
            spread_host(run, k, own_program);
    }
    for (std::size_t k = 0; k < run.sources.size(); ++k) {
        const std::vector<int> &hosts = run.results[k].hosts;
        if (run.sources[k].host >= 0 &&
            std::find(hosts.begin(), hosts.end(), own_program) == hosts.end())
            spread_host(run, k, run.sources[k].host);
    }
    for (program_reading &result : run.results) {
        std::erase(result.hosts, own_program);
        std::sort(result.hosts.begin(), result.hosts.end());
    }
}

// Each file's needs, decided from what it states alone.
void decide_each(run_state &run)
{
    for (source_reading &reading : run.readings) {
        settle_guarded_events(reading, run.classes);
        program_reading result;
        result.needs = decide(reading);
        // A version stated in a handler is a fallback: the run's other files take
        // the one stated outside.
        for (const need_event &e : reading.events) {
            if (e.version_only) {
                result.stated_versions.push_back({{choice_of(e.name, e.version)},
                                                  e.optional || e.frame >= 0,
                                                  e.line,
                                                  e.form,
                                                  need_reason::required,
                                                  0,
                                                  {},
                                                  {},
                                                  false,
                                                  {},
                                                  {}});
            }
        }
        if (reading.trouble) {
            result.trouble = reading.trouble;
            result.trouble_line = reading.trouble_line;
            result.resumed_line = reading.resumed_line;
        }
        run.results.push_back(std::move(result));
    }
}

// The rules that cross files: a plugin, a module loaded only in tries that go on.
void decide_across(run_state &run, const std::vector<std::string> &plugins)
{
    for (std::size_t k = 0; k < run.sources.size(); ++k) {
        const bool plugin = matches_plugins(run.sources[k], plugins);
        for (program_need &need : run.results[k].needs) {
            if (need.optional)
                continue;
            if (plugin) {
                need.optional = true;
                need.reason = need_reason::plugins;
                continue;
            }
            std::string file;
            int line = 0;
            if (!need.escapes.empty() &&
                loaded_only_where_it_may_fail(run, k, need.escapes, file, line)) {
                need.optional = true;
                need.reason = need_reason::module_in_try;
                need.reason_file = file;
                need.reason_line = line;
            }
        }
    }
}

} // namespace

bool program_language_of(std::string_view path, std::string_view head, program_language &language)
{
    if (!program_suffix_of(path, language).empty())
        return true;
    if (!head.starts_with("#!"))
        return false;
    std::string_view line = head.substr(2);
    line = line.substr(0, line.find('\n'));
    if (names_interpreter(line, "python")) {
        language = program_language::python;
        return true;
    }
    if (names_interpreter(line, "gjs")) {
        language = program_language::javascript;
        return true;
    }
    return false;
}

std::vector<program_reading> read_programs(const std::vector<program_source> &sources,
                                           const std::vector<std::string> &plugins)
{
    run_state run{
        sources, std::vector<source_reading>(sources.size()), {}, {}, {}, {}, {}, {}, {}, {}, {},
        {}};
    read_all(run);
    decide_each(run);
    decide_across(run, plugins);
    spread_hosts(run);
    take_the_runs_versions(run.results);
    return std::move(run.results);
}

program_reading read_program(std::string_view source, program_language language)
{
    std::vector<program_source> sources{{"", "", language, source}};
    return std::move(read_programs(sources, {}).front());
}

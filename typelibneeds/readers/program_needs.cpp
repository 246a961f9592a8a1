// What a program's events add up to: which needs it survives without, which
// versions it asks for, and which alternatives satisfy it. The readers of the two
// languages only emit events (python_reader.cpp, javascript_reader.cpp).
#include "program_needs.h"

#include "program_reader.h"

#include <algorithm>
#include <cstring>
#include <fnmatch.h>
#include <new>
#include <string>
#include <sys/mman.h>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace {

bool is_namespace(std::string_view text)
{
    if (text.empty() || (text[0] >= '0' && text[0] <= '9'))
        return false;
    for (const char c : text) {
        const bool letter_or_digit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter_or_digit && c != '_')
            return false;
    }
    return true;
}

// Letters, digits, '.', '_' and '-': what a package manager's version can hold.
bool is_version(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text) {
        const bool letter_or_digit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter_or_digit && c != '.' && c != '_' && c != '-')
            return false;
    }
    return true;
}

// The built-in classes that a failure of ours may be, with their parents.
std::string_view builtin_parent(std::string_view kind)
{
    if (kind == "ModuleNotFoundError")
        return "ImportError";
    if (kind == "BaseException")
        return {};
    if (kind == "SystemExit" || kind == "KeyboardInterrupt" || kind == "GeneratorExit" ||
        kind == "Exception")
        return "BaseException";
    return "Exception";
}

// The class kind and every class that the run's files or Python derive it from.
std::unordered_set<std::string_view> lineage_of(const class_map &classes, std::string_view kind)
{
    std::vector<std::string_view> pending{kind};
    std::unordered_set<std::string_view> seen;
    while (!pending.empty()) {
        const std::string_view k = pending.back();
        pending.pop_back();
        if (k.empty() || !seen.insert(k).second)
            continue;
        const auto found = classes.bases.find(std::string(k));
        if (found == classes.bases.end()) {
            pending.push_back(builtin_parent(k));
            continue;
        }
        for (const std::string &base : found->second)
            pending.push_back(base);
    }
    return seen;
}

// Whether the handler takes a failure of a class with this lineage: it names the
// class or one of its bases.
bool takes(const try_handler &handler, const std::unordered_set<std::string_view> &lineage)
{
    if (handler.takes_all)
        return true;
    for (const std::string_view named : handler.takes) {
        if (lineage.count(named) != 0)
            return true;
    }
    return false;
}

// The state of a failure on its way out: where it is and what it is.
struct failure_state {
    int guard;
    int function; // the function it is leaving; -1
    std::string_view kind;
    bool raised; // a handler raised it: it goes to the calls of its function
};

struct failure_resolver {
    const source_reading &reading;
    const class_map &classes;
    std::unordered_map<std::string, failure_outcome> memo;
    std::unordered_map<std::string, failure_outcome> calls_memo; // by "callee()/kind"
    std::unordered_set<std::string> open; // functions being resolved: a recursion
    std::unordered_map<std::string_view, std::vector<std::size_t>> calls_by_name;
    std::unordered_map<std::string_view, std::unordered_set<std::string_view>> lineages;
};

const std::unordered_set<std::string_view> &lineage(failure_resolver &r, std::string_view kind)
{
    auto found = r.lineages.find(kind);
    if (found == r.lineages.end())
        found = r.lineages.emplace(kind, lineage_of(r.classes, kind)).first;
    return found->second;
}

std::string failure_key(const failure_state &state)
{
    return std::to_string(state.guard) + "/" + std::to_string(state.function) + "/" +
           std::string(state.kind) + (state.raised ? "/r" : "");
}

failure_outcome resolve(failure_resolver &r, failure_state state);

// A failure raised in function leaves it at each call of it: outcome is the worst
// that a call meets (exits, else escapes, else goes on), so the program goes on only
// where every call goes on after it. False, outcome untouched, where no call is found.
bool resolve_calls(failure_resolver &r, int function, std::string_view kind,
                   failure_outcome &outcome)
{
    const function_def &f = r.reading.functions[static_cast<std::size_t>(function)];
    const std::string_view callee = f.class_name.empty() ? f.name : f.class_name;
    if (r.calls_by_name.empty()) {
        for (std::size_t k = 0; k < r.reading.calls.size(); ++k)
            r.calls_by_name[r.reading.calls[k].name].push_back(k);
    }
    const auto calls = r.calls_by_name.find(callee);
    if (calls == r.calls_by_name.end())
        return false;
    const std::string key = std::string(callee) + "()/" + std::string(kind);
    if (const auto known = r.calls_memo.find(key); known != r.calls_memo.end()) {
        outcome = known->second;
        return true;
    }
    if (!r.open.insert(key).second) {
        outcome = {failure_outcome::exits, -1, {}}; // a recursion decides nothing
        return true;
    }
    bool found = false;
    for (const std::size_t k : calls->second) {
        const call_site &call = r.reading.calls[k];
        const failure_outcome o = resolve(r, {call.guard, call.function, kind, true});
        if (!found || o.what == failure_outcome::exits ||
            (o.what == failure_outcome::escapes && outcome.what == failure_outcome::goes_on))
            outcome = o;
        found = true;
    }
    r.open.erase(key);
    r.calls_memo.emplace(key, outcome);
    return found;
}

failure_outcome resolve(failure_resolver &r, failure_state state)
{
    std::vector<std::string> path;
    failure_outcome result{failure_outcome::escapes, -1, state.kind};
    while (true) {
        const int guard_function =
            state.guard < 0 ? -1 : r.reading.tries[static_cast<std::size_t>(state.guard)].function;
        if (state.raised && state.function >= 0 && guard_function != state.function) {
            // Raised inside a function, it leaves the function: to its calls.
            failure_outcome from_calls{};
            if (resolve_calls(r, state.function, state.kind, from_calls)) {
                result = from_calls;
                break;
            }
            state.function = guard_function; // no call found: the try around the def
        }
        if (state.guard < 0) {
            result = {failure_outcome::escapes, -1, state.kind};
            break;
        }
        std::string key = failure_key(state);
        if (const auto known = r.memo.find(key); known != r.memo.end()) {
            result = known->second;
            break;
        }
        path.push_back(std::move(key));
        const try_statement &statement = r.reading.tries[static_cast<std::size_t>(state.guard)];
        int taker = -1;
        const std::unordered_set<std::string_view> &kinds = lineage(r, state.kind);
        for (int h = statement.first_handler; h >= 0;
             h = r.reading.handlers[static_cast<std::size_t>(h)].next_in_try) {
            if (takes(r.reading.handlers[static_cast<std::size_t>(h)], kinds)) {
                taker = h;
                break;
            }
        }
        if (taker < 0) {
            state.guard = statement.parent;
            continue;
        }
        const try_handler &handler = r.reading.handlers[static_cast<std::size_t>(taker)];
        if (handler.end == handler_end::goes_on) {
            result = {failure_outcome::goes_on, taker, {}};
            break;
        }
        if (handler.end == handler_end::exits) {
            result = {failure_outcome::exits, -1, {}};
            break;
        }
        // A handler that raises hands the failure on, as what it raises.
        if (!handler.raises.empty())
            state.kind = handler.raises;
        state.raised = true;
        state.function = statement.function;
        state.guard = statement.parent;
    }
    for (std::string &key : path)
        r.memo.emplace(std::move(key), result);
    return result;
}

// Per handler, the version events directly in its body: for each namespace, the
// first two versions they state, and each namespace's first in the order written.
struct fallback_versions {
    int first = -1;
    int second = -1;
};
struct handler_fallbacks {
    std::unordered_map<std::string_view, fallback_versions> by_name;
    std::vector<int> first_of_each; // events, in the order written
    // The namespaces whose versions fail into this handler: no fallback of another.
    std::unordered_set<std::string_view> failing;
};

// The fallback for the version event e that the handler lets go on: an event
// directly in the handler that states another version of the namespace; else the
// first that states a version of a namespace that no failure into the handler
// names (AyatanaAppIndicator3, else AppIndicator3); -1.
int fallback_of(const source_reading &reading, const std::vector<std::string_view> &versions,
                std::size_t e, const handler_fallbacks &fallbacks)
{
    const std::string_view name = reading.events[e].name;
    if (const auto found = fallbacks.by_name.find(name); found != fallbacks.by_name.end()) {
        for (const int f : {found->second.first, found->second.second}) {
            if (f >= 0 && versions[static_cast<std::size_t>(f)] != versions[e])
                return f;
        }
        return -1;
    }
    for (const int f : fallbacks.first_of_each) {
        if (fallbacks.failing.count(reading.events[static_cast<std::size_t>(f)].name) == 0)
            return f;
    }
    return -1;
}

// ---- deciding ----

struct namespace_facts {
    int first_required_version = -1;  // the first required event that states one
    int first_stated_version = -1;    // the first event of any kind that states one
    bool several_versions = false;    // events state more than one
    int first_optional_version = -1;  // the first optional event that states one
    std::uint32_t required_group = 0; // the first required group that names it; 0: none
    int first_required = -1;          // the first required event: its failure comes first
    int first_required_load = -1;     // the first required event that states no version
    int first_optional_load = -1;     // the first optional one
};

struct group_facts {
    std::vector<need_choice> choices;
    std::unordered_set<std::string> known; // "NS=V" of each choice
    int first_event = -1;
};

need_choice choice_of(std::string_view name, std::string_view version)
{
    return {std::string(name), version.data() ? std::string(version) : std::string()};
}

// A key for a need's choices, to find it again without comparing it with every
// need listed.
std::string choices_key(const std::vector<need_choice> &choices)
{
    std::string key;
    for (const need_choice &choice : choices)
        key += choice.name + "=" + choice.version + "|";
    return key;
}

// What the decision has listed so far, each lookup in constant time: however many
// needs a file has, deciding them costs what reading them does.
struct listed_needs {
    std::vector<program_need> needs;
    std::unordered_set<std::string> keys;
    std::unordered_set<std::string> required_names;
    std::unordered_set<std::string> required_choices; // "NS=V"

    bool has(const std::vector<need_choice> &choices) const
    {
        return keys.count(choices_key(choices)) != 0;
    }

    // from gives the line and form; why, what decided it; version, the line that gave
    // the version where another did.
    void add(const std::vector<need_choice> &choices, bool optional, const need_event &from,
             const need_event &why, int version_line = 0)
    {
        keys.insert(choices_key(choices));
        for (const need_choice &choice : choices) {
            if (!optional) {
                required_names.insert(choice.name);
                required_choices.insert(choice.name + "=" + choice.version);
            }
        }
        program_need need{choices, optional, from.line, from.form, need_reason::required, 0, {},
                          {},      false,    {},        {},        version_line};
        if (optional && why.checked_at > 0) {
            need.reason = why.check == need_check::enumerate_versions
                              ? need_reason::enumerate_versions
                              : need_reason::check_symbol;
            need.reason_line = why.checked_at;
        } else if (optional && why.check == need_check::suppress) {
            need.reason = need_reason::suppressed;
            need.reason_line = why.decided_at;
        } else if (!optional && why.check == need_check::branches) {
            need.reason = need_reason::branches;
            need.reason_line = why.checked_at;
        } else if (optional && why.check == need_check::fallback) {
            need.reason = need_reason::fallback;
            need.reason_line = why.decided_at;
        } else if (optional) {
            need.reason = need_reason::handler_goes_on;
            need.reason_line = why.decided_at;
        }
        needs.push_back(std::move(need));
    }
};

// What the events of a file state, by namespace and by group of alternatives.
struct file_facts {
    std::unordered_map<std::string_view, namespace_facts> names;
    std::unordered_map<std::uint32_t, group_facts> groups;
};

file_facts gather_facts(const record_list<need_event> &events)
{
    file_facts facts;
    for (std::size_t k = 0; k < events.size(); ++k) {
        const need_event &e = events[k];
        namespace_facts &f = facts.names[e.name];
        const int index = static_cast<int>(k);
        // A versions line fails nothing: the first load's failure is the need's.
        if (!e.optional && !e.version_only && f.first_required < 0)
            f.first_required = index;
        if (!e.version.data() && !e.version_only) {
            int &load = e.optional ? f.first_optional_load : f.first_required_load;
            load = load < 0 ? index : load;
        }
        if (e.group != 0) {
            group_facts &g = facts.groups[e.group];
            need_choice choice = choice_of(e.name, e.version);
            if (g.known.insert(choice.name + "=" + choice.version).second)
                g.choices.push_back(std::move(choice));
            if (g.first_event < 0)
                g.first_event = index;
        }
        if (!e.version.data())
            continue;
        if (f.first_stated_version < 0) {
            f.first_stated_version = index;
        } else if (events[static_cast<std::size_t>(f.first_stated_version)].version != e.version) {
            f.several_versions = true;
        }
        if (e.group != 0)
            continue;
        if (!e.optional && f.first_required_version < 0)
            f.first_required_version = index;
        if (e.optional && f.first_optional_version < 0)
            f.first_optional_version = index;
    }
    for (const need_event &e : events) {
        if (e.group == 0 || e.optional)
            continue;
        for (const need_choice &c : facts.groups[e.group].choices) {
            namespace_facts &f = facts.names[c.name];
            if (f.required_group == 0)
                f.required_group = e.group;
        }
    }
    return facts;
}

// The file's needs as they are listed, with the events they come from.
struct need_listing {
    const record_list<need_event> &events;
    file_facts &facts;
    listed_needs listed;

    void add(const std::vector<need_choice> &choices, bool optional, int source, int why = -1)
    {
        listed.add(choices, optional, events[static_cast<std::size_t>(source)],
                   events[static_cast<std::size_t>(why < 0 ? source : why)]);
    }

    // A need whose version the event at version gave: told at the namespace's first
    // load of the kind (required or optional) where there is one.
    void add_versioned(const std::vector<need_choice> &choices, bool optional, int version,
                       int load, int why = -1)
    {
        if (load < 0 || load == version) {
            add(choices, optional, version, why);
            return;
        }
        listed.add(choices, optional, events[static_cast<std::size_t>(load)],
                   events[static_cast<std::size_t>(why < 0 ? load : why)],
                   events[static_cast<std::size_t>(version)].line);
    }

    // A group of alternatives, once.
    void add_group(std::uint32_t group, bool optional)
    {
        const group_facts &g = facts.groups[group];
        if (!listed.has(g.choices))
            add(g.choices, optional, g.first_event);
    }
};

// A required need: its group; else the version that a required event states;
// else the only version that any event states; else any version.
void list_required(need_listing &l)
{
    for (std::size_t k = 0; k < l.events.size(); ++k) {
        const need_event &e = l.events[k];
        if (e.optional || e.version_only)
            continue;
        if (e.group != 0) {
            l.add_group(e.group, false);
            continue;
        }
        if (l.listed.required_names.count(std::string(e.name)) != 0)
            continue; // each required namespace once
        const namespace_facts &f = l.facts.names[e.name];
        if (f.required_group != 0) {
            l.add_group(f.required_group, false);
        } else if (f.first_required_version >= 0) {
            const need_event &v = l.events[static_cast<std::size_t>(f.first_required_version)];
            l.add_versioned({choice_of(e.name, v.version)}, false, f.first_required_version,
                            f.first_required_load);
        } else if (f.first_stated_version >= 0 && !f.several_versions) {
            const need_event &v = l.events[static_cast<std::size_t>(f.first_stated_version)];
            l.add_versioned({choice_of(e.name, v.version)}, false, f.first_stated_version,
                            f.first_required_load);
        } else {
            l.add({choice_of(e.name, {})}, false, static_cast<int>(k));
        }
    }
}

// An optional need, unless the file requires it as it is, or in any version
// where it names none.
void list_optional(need_listing &l)
{
    for (std::size_t k = 0; k < l.events.size(); ++k) {
        const need_event &e = l.events[k];
        if (!e.optional || e.version_only)
            continue;
        if (e.group != 0) {
            l.add_group(e.group, true);
            continue;
        }
        const namespace_facts &f = l.facts.names[e.name];
        int source = static_cast<int>(k);
        if (!e.version.data()) {
            if (f.first_optional_version >= 0) {
                source = f.first_optional_version;
            } else if (f.first_required_version >= 0) {
                source = f.first_required_version;
            }
        }
        const std::string_view version = l.events[static_cast<std::size_t>(source)].version;
        const bool required = version.data()
                                  ? l.listed.required_choices.count(std::string(e.name) + "=" +
                                                                    std::string(version)) != 0
                                  : l.listed.required_names.count(std::string(e.name)) != 0;
        std::vector<need_choice> choices{choice_of(e.name, version)};
        if (!required && !l.listed.has(choices)) {
            l.add_versioned(choices, true, source, version.data() ? f.first_optional_load : -1,
                            static_cast<int>(k));
        }
    }
}

std::vector<program_need> decide(const source_reading &reading)
{
    file_facts facts = gather_facts(reading.events);
    need_listing listing{reading.events, facts, {}};
    list_required(listing);
    list_optional(listing);
    // What leaves the file where a required need fails: the failure of its
    // namespace's first required event, which comes first.
    for (program_need &need : listing.listed.needs) {
        const auto f = facts.names.find(need.choices.front().name);
        if (!need.optional && f != facts.names.end() && f->second.first_required >= 0) {
            need.escapes =
                reading.events[static_cast<std::size_t>(f->second.first_required)].escapes;
        }
    }
    return std::move(listing.listed.needs);
}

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

} // namespace

void note_trouble(source_reading &reading, const char *what, int line, int resumed_line)
{
    if (reading.trouble)
        return;
    reading.trouble = what;
    reading.trouble_line = line;
    reading.resumed_line = resumed_line;
}

namespace {

constexpr std::size_t huge_page_size = std::size_t{2} << 20;

} // namespace

void *allocate_records(std::size_t bytes)
{
    if (bytes < huge_page_size)
        return ::operator new(bytes);
    void *records = ::operator new (bytes, std::align_val_t{huge_page_size});
    // A hint: where the kernel offers no huge pages, small ones serve.
    madvise(records, bytes & ~(huge_page_size - 1), MADV_HUGEPAGE);
    return records;
}

void free_records(void *records, std::size_t bytes)
{
    if (bytes < huge_page_size) {
        ::operator delete(records);
    } else {
        ::operator delete (records, std::align_val_t{huge_page_size});
    }
}

int add_handler(source_reading &reading, int try_index, try_handler handler)
{
    reading.handlers.push_back(std::move(handler));
    const int index = static_cast<int>(reading.handlers.size()) - 1;
    try_statement &statement = reading.tries[static_cast<std::size_t>(try_index)];
    if (statement.last_handler >= 0) {
        reading.handlers[static_cast<std::size_t>(statement.last_handler)].next_in_try = index;
    } else {
        statement.first_handler = index;
    }
    statement.last_handler = index;
    return index;
}

need_event *add_need_event(source_reading &reading, std::string_view name, const char *version,
                           std::size_t version_size, int line, const char *form,
                           bool states_version, int guard, int frame, bool optional)
{
    const std::string_view stated(version, version ? version_size : 0);
    if (!is_namespace(name) || (version && !is_version(stated)))
        return nullptr;
    reading.events.push_back({.name = name,
                              .version = stated,
                              .form = form,
                              .escapes = {},
                              .line = line,
                              .guard = guard,
                              .frame = frame,
                              .group = 0,
                              .checked_at = 0,
                              .decided_at = 0,
                              .states_version = states_version,
                              .optional = optional,
                              .version_only = false});
    return &reading.events.back();
}

void add_classes(class_map &classes, const source_reading &reading)
{
    for (const class_def &c : reading.classes) {
        std::vector<std::string> &bases = classes.bases[std::string(c.name)];
        for (const std::string_view base : c.bases)
            bases.emplace_back(base);
    }
}

failure_outcome outcome_of_failure(const source_reading &reading, const class_map &classes,
                                   int guard, int function, std::string_view kind)
{
    failure_resolver r{reading, classes, {}, {}, {}, {}, {}};
    return resolve(r, {guard, function, kind, false});
}

namespace {

// The versions that the branches of an if chain not decided state for one
// namespace, where they state more than one: one need with those alternatives.
void group_branches(source_reading &reading)
{
    // chain -> namespace -> its version events there, in the order written.
    std::unordered_map<int, std::unordered_map<std::string_view, std::vector<std::size_t>>> stated;
    for (std::size_t k = 0; k < reading.events.size(); ++k) {
        const need_event &e = reading.events[k];
        if (e.chain != 0 && e.version.data() && !e.optional && !e.version_only && e.group == 0)
            stated[e.chain][e.name].push_back(k);
    }
    for (auto &[chain, names] : stated) {
        for (auto &[name, events] : names) {
            const need_event &first = reading.events[events.front()];
            const bool several = std::any_of(events.begin(), events.end(), [&](std::size_t k) {
                return reading.events[k].branch != first.branch &&
                       reading.events[k].version != first.version;
            });
            if (!several)
                continue;
            for (const std::size_t k : events) {
                need_event &e = reading.events[k];
                e.group = static_cast<std::uint32_t>(events.front()) + 1;
                e.check = need_check::branches;
                e.checked_at = chain;
            }
        }
    }
}

} // namespace

// The version that each event loads at: its own, else, for a load, what the
// latest versions line before it in the same handler (or outside any) states for
// its namespace (gjs's imports.gi.versions.NS = 'V'; try { that, and the load }).
std::vector<std::string_view> versions_in_effect(const source_reading &reading)
{
    std::vector<std::string_view> versions(reading.events.size());
    std::unordered_map<std::string, std::string_view> latest; // "frame/NS"
    for (std::size_t k = 0; k < reading.events.size(); ++k) {
        const need_event &e = reading.events[k];
        const std::string key = std::to_string(e.frame) + "/" + std::string(e.name);
        if (e.version_only) {
            latest[key] = e.version;
        } else if (e.version.data()) {
            versions[k] = e.version;
        } else if (const auto found = latest.find(key); found != latest.end()) {
            versions[k] = found->second;
        }
    }
    return versions;
}

namespace {

// Each event that a handler lets go on is optional; the handler that does, per
// event (-1: none), and which handlers a version event fails into.
std::vector<int> settle_each_event(source_reading &reading, const class_map &classes,
                                   const std::vector<std::string_view> &versions,
                                   std::vector<char> &fallback_wanted)
{
    failure_resolver resolver{reading, classes, {}, {}, {}, {}, {}};
    std::vector<int> taken_by(reading.events.size(), -1);
    for (std::size_t k = 0; k < reading.events.size(); ++k) {
        need_event &e = reading.events[k];
        if (e.optional || e.version_only)
            continue;
        const std::string_view kind = e.states_version ? "ValueError" : "ImportError";
        const failure_outcome o = resolve(resolver, {e.guard, -1, kind, false});
        e.optional = o.what == failure_outcome::goes_on;
        e.escapes = o.what == failure_outcome::escapes ? o.leaves_as : std::string_view{};
        const int h = e.optional ? o.handler : -1;
        e.decided_at = h >= 0 ? reading.handlers[static_cast<std::size_t>(h)].line : 0;
        if (h >= 0 && reading.handlers[static_cast<std::size_t>(h)].suppresses)
            e.check = need_check::suppress;
        taken_by[k] = h;
        if (h >= 0 && versions[k].data())
            fallback_wanted[static_cast<std::size_t>(h)] = 1;
    }
    return taken_by;
}

// The version events directly in each handler that some version event falls
// back to.
std::unordered_map<int, handler_fallbacks>
fallbacks_in_handlers(const source_reading &reading, const std::vector<std::string_view> &versions,
                      const std::vector<int> &taken_by, const std::vector<char> &fallback_wanted)
{
    std::unordered_map<int, handler_fallbacks> fallbacks;
    for (std::size_t k = 0; k < reading.events.size(); ++k) {
        const need_event &e = reading.events[k];
        if (taken_by[k] >= 0)
            fallbacks[taken_by[k]].failing.insert(e.name);
        if (e.frame < 0 || !fallback_wanted[static_cast<std::size_t>(e.frame)] ||
            !versions[k].data() || e.version_only)
            continue;
        handler_fallbacks &h = fallbacks[e.frame];
        fallback_versions &v = h.by_name[e.name];
        if (v.first < 0) {
            v.first = static_cast<int>(k);
            h.first_of_each.push_back(v.first);
        } else if (v.second < 0 && versions[static_cast<std::size_t>(v.first)] != versions[k]) {
            v.second = static_cast<int>(k);
        }
    }
    return fallbacks;
}

// Each version event that a handler lets go on joins the group of its fallback
// there. Last to first, so that a fallback that falls back itself (4, else 3.0,
// else 2.0) has its group when the event before it joins.
void join_fallbacks(source_reading &reading, const std::vector<std::string_view> &versions,
                    const std::vector<int> &taken_by,
                    const std::unordered_map<int, handler_fallbacks> &fallbacks)
{
    for (std::size_t k = reading.events.size(); k-- > 0;) {
        need_event &e = reading.events[k];
        if (taken_by[k] < 0 || !versions[k].data() || e.group != 0)
            continue;
        const auto found = fallbacks.find(taken_by[k]);
        if (found == fallbacks.end())
            continue;
        const int f = fallback_of(reading, versions, k, found->second);
        if (f < 0)
            continue;
        need_event &fallback = reading.events[static_cast<std::size_t>(f)];
        if (fallback.group == 0)
            fallback.group = static_cast<std::uint32_t>(f) + 1;
        e.group = fallback.group;
        // A load in a group is one of its choices at the version it loads.
        e.version = versions[k];
        fallback.version = versions[static_cast<std::size_t>(f)];
    }
}

// A group is needed as its fallback is: required unless a handler around the
// fallback lets it go. Returns, per handler, the namespaces of its groups.
std::unordered_map<int, std::unordered_set<std::string_view>> settle_groups(source_reading &reading)
{
    std::unordered_map<int, std::unordered_set<std::string_view>> fallback_names;
    for (need_event &e : reading.events) {
        if (e.group != 0) {
            e.optional = reading.events[e.group - 1].optional;
            e.decided_at = reading.events[e.group - 1].decided_at;
            e.check = reading.events[e.group - 1].check;
            if (e.frame >= 0)
                fallback_names[e.frame].insert(e.name);
        }
    }
    return fallback_names;
}

// What else a fallback's handler loads, only the fallback needs: the program's
// first choice goes without it.
void settle_what_fallbacks_load(
    source_reading &reading,
    const std::unordered_map<int, std::unordered_set<std::string_view>> &fallback_names)
{
    for (need_event &e : reading.events) {
        if (e.optional || e.version_only || e.group != 0 || e.frame < 0)
            continue;
        const auto found = fallback_names.find(e.frame);
        if (found == fallback_names.end() || found->second.count(e.name) != 0)
            continue;
        e.optional = true;
        e.check = need_check::fallback;
        e.decided_at = reading.handlers[static_cast<std::size_t>(e.frame)].line;
    }
}

} // namespace

void settle_guarded_events(source_reading &reading, const class_map &classes)
{
    const std::vector<std::string_view> versions = versions_in_effect(reading);
    std::vector<char> fallback_wanted(reading.handlers.size(), 0);
    const std::vector<int> taken_by =
        settle_each_event(reading, classes, versions, fallback_wanted);
    join_fallbacks(reading, versions, taken_by,
                   fallbacks_in_handlers(reading, versions, taken_by, fallback_wanted));
    const auto fallback_names = settle_groups(reading);
    group_branches(reading);
    settle_what_fallbacks_load(reading, fallback_names);
}

std::string reason_text(const program_need &need)
{
    switch (need.reason) {
    case need_reason::handler_goes_on:
        return "optional: the handler at line " + std::to_string(need.reason_line) + " goes on";
    case need_reason::check_symbol:
        return "optional: checkSymbol at line " + std::to_string(need.reason_line);
    case need_reason::enumerate_versions:
        return "optional: enumerate_versions at line " + std::to_string(need.reason_line);
    case need_reason::suppressed:
        return "optional: contextlib.suppress at line " + std::to_string(need.reason_line);
    case need_reason::branches:
        return "required: a version for each branch of the if at line " +
               std::to_string(need.reason_line) + ", whose condition is not decided";
    case need_reason::fallback:
        return "optional: loaded only by the fallback at line " + std::to_string(need.reason_line);
    case need_reason::plugins:
        return "optional: --plugins";
    case need_reason::module_in_try:
        return "optional: loaded at " + need.reason_file + ":" + std::to_string(need.reason_line) +
               " in a try that goes on";
    case need_reason::required:
        break;
    }
    return "required";
}

bool program_language_of(std::string_view path, std::string_view head, program_language &language)
{
    if (path.ends_with(".py") || path.ends_with(".pyw")) {
        language = program_language::python;
        return true;
    }
    if (path.ends_with(".js") || path.ends_with(".mjs")) {
        language = program_language::javascript;
        return true;
    }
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

namespace {

// A module path: the script's path without its suffix, and a package's
// __init__ as the package; "." and ".." steps taken.
std::string module_path_of(std::string_view path)
{
    for (const std::string_view suffix : {".py", ".pyw", ".js", ".mjs"}) {
        if (path.ends_with(suffix)) {
            path.remove_suffix(suffix.size());
            break;
        }
    }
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
    std::unordered_map<std::string, std::vector<std::size_t>> by_suffix; // "b", "a/b": scripts
    std::unordered_map<std::string, std::size_t> by_path;
    std::unordered_map<std::string, std::vector<std::size_t>> by_folder; // "a/b": a/b/c.js, ...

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
            run.packages.insert(module_path_of(run.sources[k].module_path));
    }
    for (std::size_t k = 0; k < run.sources.size(); ++k) {
        const std::string path = module_path_of(run.sources[k].module_path);
        run.by_path.emplace(path, k);
        if (const std::size_t slash = path.rfind('/'); slash != std::string::npos)
            run.by_folder[path.substr(0, slash)].push_back(k);
        for (std::size_t slash = path.size(); slash != std::string::npos && slash > 0;) {
            slash = path.rfind('/', slash - 1);
            const std::string suffix = slash == std::string::npos ? path : path.substr(slash + 1);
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
            const std::string path = module_path_of(run.sources[k].module_path);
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

// The files read in part that load a file read in full: read in full, and so
// on, as far as loads reach. An absolute import loads a file where it names the
// top of the file's import path (its top-level package, or itself); a relative
// one, where it names the file.
void read_loaders_in_full(run_state &run)
{
    std::unordered_map<std::string_view, std::vector<std::size_t>> absolute;
    std::unordered_map<std::string_view, std::vector<std::size_t>> relative;
    std::vector<std::pair<std::string, bool>> wanted; // a name, and whether relative
    // A relative import is keyed by the path it names: the loading file's
    // directory and the name.
    std::vector<std::string> relative_keys;
    const auto want = [&](std::size_t k) {
        const std::string path = module_path_of(run.sources[k].module_path);
        const std::string imported =
            import_path(path, run.sources[k].language == program_language::python, run.packages);
        wanted.emplace_back(imported.substr(0, imported.find('/')), false);
        wanted.emplace_back(path, true);
    };
    for (std::size_t k = 0; k < run.sources.size(); ++k) {
        if (!run.readings[k].partial)
            continue;
        const std::string &own = run.sources[k].module_path;
        const std::string directory = own.substr(0, own.rfind('/') + 1);
        for (const std::string &name : run.readings[k].loaded_relative)
            relative_keys.push_back(module_path_of(directory + name));
    }
    std::size_t next_key = 0;
    for (std::size_t k = 0; k < run.sources.size(); ++k) {
        if (!run.readings[k].partial) {
            want(k);
            continue;
        }
        for (const std::string_view name : run.readings[k].loaded_names)
            absolute[name].push_back(k);
        for (std::size_t n = 0; n < run.readings[k].loaded_relative.size(); ++n)
            relative[relative_keys[next_key++]].push_back(k);
    }
    while (!wanted.empty()) {
        const auto [name, is_relative] = wanted.back();
        wanted.pop_back();
        auto &loaders_by_name = is_relative ? relative : absolute;
        const auto found = loaders_by_name.find(name);
        if (found == loaders_by_name.end())
            continue;
        const std::vector<std::size_t> loaders = std::move(found->second);
        loaders_by_name.erase(found);
        for (const std::size_t k : loaders) {
            if (!run.readings[k].partial)
                continue;
            run.readings[k] = source_reading{};
            read_python_source(run.sources[k].text, run.readings[k]);
            want(k);
        }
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

} // namespace

namespace {

// Reads every file, in part where it never names gi, then in full where it loads
// a file that states needs; indexes which files load which.
void read_all(run_state &run)
{
    for (std::size_t k = 0; k < run.sources.size(); ++k) {
        if (run.sources[k].language == program_language::python) {
            read_python_source(run.sources[k].text, run.readings[k], true);
        } else {
            read_javascript_source(run.sources[k].text, run.readings[k]);
        }
        add_classes(run.classes, run.readings[k]);
    }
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

std::vector<program_reading> read_programs(const std::vector<program_source> &sources,
                                           const std::vector<std::string> &plugins)
{
    run_state run{sources, std::vector<source_reading>(sources.size()), {}, {}, {}, {}, {}, {}, {},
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

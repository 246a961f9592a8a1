// What a program's events add up to: which needs it survives without, which
// versions it asks for, and which alternatives satisfy it. The readers of the two
// languages only emit events (python_reader.cpp, javascript_reader.cpp).
// This is the decision over each file alone; the run's is run_needs.cpp.
#include "decision.h"

#include "program_needs.h"
#include "program_reader.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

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

// What leaves the file when a load fails that no handler of its own function lets go
// on: a failure that leaves a function goes to the tries around its calls, where the
// program may exit or go on, so that nothing leaves. The load stays required within
// the file all the same: a try around a call of main() is no fallback.
std::string_view leaves_the_file(failure_resolver &resolver, const need_event &e,
                                 std::string_view kind, const failure_outcome &unfollowed)
{
    if (e.function < 0)
        return unfollowed.leaves_as;
    const failure_outcome o = resolve(resolver, {e.guard, e.function, kind, true});
    return o.what == failure_outcome::escapes ? o.leaves_as : std::string_view{};
}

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
        e.escapes = o.what == failure_outcome::escapes ? leaves_the_file(resolver, e, kind, o)
                                                       : std::string_view{};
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

need_choice choice_of(std::string_view name, std::string_view version)
{
    return {std::string(name), version.data() ? std::string(version) : std::string()};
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

void settle_guarded_events(source_reading &reading, const class_map &classes)
{
    // A check (checkSymbol) answers whether a namespace is there, and the program
    // goes on either way; a load under one runs only where the namespace is.
    for (need_event &e : reading.events) {
        if (e.check == need_check::check_symbol || e.check == need_check::enumerate_versions)
            e.optional = true;
    }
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

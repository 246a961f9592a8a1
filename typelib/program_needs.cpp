// What a program's events add up to: which needs it survives without, which
// versions it asks for, and which alternatives satisfy it. The readers of the two
// languages only emit events (python_reader.cpp, javascript_reader.cpp).
#include "program_needs.h"

#include "program_reader.h"

#include <cstring>
#include <string>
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

// The handler that lets a failure of the kind go on, for each try; -1 where the
// failure ends the program. Each try is settled once, so the cost is linear
// however deep the tries nest.
struct guard_outcomes {
    std::vector<int> handler[2]; // [states_version]; -2: not settled yet
};

int handler_that_goes_on(const source_reading &reading, guard_outcomes &outcomes, int guard,
                         bool states_version)
{
    std::vector<int> &memo = outcomes.handler[states_version ? 1 : 0];
    std::vector<int> path;
    int result = -1;
    for (int t = guard; t >= 0;) {
        if (memo[static_cast<std::size_t>(t)] != -2) {
            result = memo[static_cast<std::size_t>(t)];
            break;
        }
        path.push_back(t);
        const try_statement &statement = reading.tries[static_cast<std::size_t>(t)];
        int taker = -1;
        for (const int h : statement.handlers) {
            const try_handler &handler = reading.handlers[static_cast<std::size_t>(h)];
            if (states_version ? handler.takes_version : handler.takes_import) {
                taker = h;
                break;
            }
        }
        // A handler that raises again hands the failure to the try around this one.
        if (taker < 0 ||
            reading.handlers[static_cast<std::size_t>(taker)].end == handler_end::rethrows) {
            t = statement.parent;
            continue;
        }
        if (reading.handlers[static_cast<std::size_t>(taker)].end == handler_end::goes_on)
            result = taker;
        break;
    }
    for (const int t : path)
        memo[static_cast<std::size_t>(t)] = result;
    return result;
}

// Per handler, the version events directly in its body: for each namespace, the
// first two versions they state.
struct fallback_versions {
    int first = -1;
    int second = -1;
};
using handler_fallbacks = std::unordered_map<std::string_view, fallback_versions>;

// The fallback for the version event e that the handler lets go on: an event
// directly in the handler that states another version of the namespace; -1.
int fallback_of(const source_reading &reading, const need_event &e,
                const handler_fallbacks &fallbacks)
{
    const auto found = fallbacks.find(e.name);
    if (found == fallbacks.end())
        return -1;
    for (const int f : {found->second.first, found->second.second}) {
        if (f >= 0 && reading.events[static_cast<std::size_t>(f)].version != e.version)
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
std::string key_of(const std::vector<need_choice> &choices)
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
        return keys.count(key_of(choices)) != 0;
    }

    // from gives the line and form; why, what decided it.
    void add(const std::vector<need_choice> &choices, bool optional, const need_event &from,
             const need_event &why)
    {
        keys.insert(key_of(choices));
        for (const need_choice &choice : choices) {
            if (!optional) {
                required_names.insert(choice.name);
                required_choices.insert(choice.name + "=" + choice.version);
            }
        }
        program_need need{choices, optional, from.line, from.form, need_reason::required, 0, {}};
        if (optional && why.checked_at > 0) {
            need.reason = need_reason::check_symbol;
            need.reason_line = why.checked_at;
        } else if (optional) {
            need.reason = need_reason::handler_goes_on;
            need.reason_line = why.decided_at;
        }
        needs.push_back(std::move(need));
    }
};

std::vector<program_need> decide(const source_reading &reading)
{
    const std::vector<need_event> &events = reading.events;
    std::unordered_map<std::string_view, namespace_facts> facts;
    std::unordered_map<std::uint32_t, group_facts> groups;
    for (std::size_t k = 0; k < events.size(); ++k) {
        const need_event &e = events[k];
        namespace_facts &f = facts[e.name];
        const int index = static_cast<int>(k);
        if (e.group != 0) {
            group_facts &g = groups[e.group];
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
        for (const need_choice &c : groups[e.group].choices) {
            namespace_facts &f = facts[c.name];
            if (f.required_group == 0)
                f.required_group = e.group;
        }
    }

    listed_needs listed;
    const auto add = [&](const std::vector<need_choice> &choices, bool optional, int source,
                         int why = -1) {
        listed.add(choices, optional, events[static_cast<std::size_t>(source)],
                   events[static_cast<std::size_t>(why < 0 ? source : why)]);
    };
    // A required need: its group; else the version that a required event states;
    // else the only version that any event states; else any version.
    for (std::size_t k = 0; k < events.size(); ++k) {
        const need_event &e = events[k];
        if (e.optional || e.version_only)
            continue;
        if (e.group != 0) {
            const group_facts &g = groups[e.group];
            if (!listed.has(g.choices))
                add(g.choices, false, g.first_event);
            continue;
        }
        if (listed.required_names.count(std::string(e.name)) != 0)
            continue; // each required namespace once
        const namespace_facts &f = facts[e.name];
        if (f.required_group != 0) {
            const group_facts &g = groups[f.required_group];
            if (!listed.has(g.choices))
                add(g.choices, false, g.first_event);
        } else if (f.first_required_version >= 0) {
            const need_event &v = events[static_cast<std::size_t>(f.first_required_version)];
            add({choice_of(e.name, v.version)}, false, f.first_required_version);
        } else if (f.first_stated_version >= 0 && !f.several_versions) {
            const need_event &v = events[static_cast<std::size_t>(f.first_stated_version)];
            add({choice_of(e.name, v.version)}, false, f.first_stated_version);
        } else {
            add({choice_of(e.name, {})}, false, static_cast<int>(k));
        }
    }
    // An optional need, unless the file requires it as it is, or in any version
    // where it names none.
    for (std::size_t k = 0; k < events.size(); ++k) {
        const need_event &e = events[k];
        if (!e.optional || e.version_only)
            continue;
        if (e.group != 0) {
            const group_facts &g = groups[e.group];
            if (!listed.has(g.choices))
                add(g.choices, true, g.first_event);
            continue;
        }
        const namespace_facts &f = facts[e.name];
        int source = static_cast<int>(k);
        if (!e.version.data()) {
            if (f.first_optional_version >= 0) {
                source = f.first_optional_version;
            } else if (f.first_required_version >= 0) {
                source = f.first_required_version;
            }
        }
        const std::string_view version = events[static_cast<std::size_t>(source)].version;
        const bool required = version.data()
                                  ? listed.required_choices.count(std::string(e.name) + "=" +
                                                                  std::string(version)) != 0
                                  : listed.required_names.count(std::string(e.name)) != 0;
        std::vector<need_choice> choices{choice_of(e.name, version)};
        if (!required && !listed.has(choices))
            add(choices, true, source, static_cast<int>(k));
    }
    return std::move(listed.needs);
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

need_event *add_need_event(source_reading &reading, std::string_view name, const char *version,
                           std::size_t version_size, int line, const char *form,
                           bool states_version, int guard, int frame, bool optional)
{
    const std::string_view stated(version, version ? version_size : 0);
    if (!is_namespace(name) || (version && !is_version(stated)))
        return nullptr;
    reading.events.push_back(
        {name, stated, line, form, states_version, optional, guard, frame, 0, false, 0, 0});
    return &reading.events.back();
}

void settle_guarded_events(source_reading &reading)
{
    guard_outcomes outcomes;
    for (std::vector<int> &memo : outcomes.handler)
        memo.assign(reading.tries.size(), -2);
    // The handler that lets each event go on, where one does.
    std::vector<int> taken_by(reading.events.size(), -1);
    std::vector<char> fallback_wanted(reading.handlers.size(), 0);
    for (std::size_t k = 0; k < reading.events.size(); ++k) {
        need_event &e = reading.events[k];
        if (e.optional || e.guard < 0 || e.version_only)
            continue;
        const int h = handler_that_goes_on(reading, outcomes, e.guard, e.states_version);
        e.optional = h >= 0;
        e.decided_at = h >= 0 ? reading.handlers[static_cast<std::size_t>(h)].line : 0;
        taken_by[k] = h;
        if (h >= 0 && e.version.data())
            fallback_wanted[static_cast<std::size_t>(h)] = 1;
    }
    // The version events directly in each handler that some version event falls
    // back to.
    std::unordered_map<int, handler_fallbacks> fallbacks;
    for (std::size_t k = 0; k < reading.events.size(); ++k) {
        const need_event &e = reading.events[k];
        if (e.frame < 0 || !fallback_wanted[static_cast<std::size_t>(e.frame)] || !e.version.data())
            continue;
        fallback_versions &v = fallbacks[e.frame][e.name];
        if (v.first < 0) {
            v.first = static_cast<int>(k);
        } else if (v.second < 0 &&
                   reading.events[static_cast<std::size_t>(v.first)].version != e.version) {
            v.second = static_cast<int>(k);
        }
    }
    for (std::size_t k = 0; k < reading.events.size(); ++k) {
        need_event &e = reading.events[k];
        if (taken_by[k] < 0 || !e.version.data() || e.group != 0)
            continue;
        const auto found = fallbacks.find(taken_by[k]);
        if (found == fallbacks.end())
            continue;
        const int f = fallback_of(reading, e, found->second);
        if (f < 0)
            continue;
        need_event &fallback = reading.events[static_cast<std::size_t>(f)];
        if (fallback.group == 0)
            fallback.group = static_cast<std::uint32_t>(f) + 1;
        e.group = fallback.group;
    }
    // A group is needed as its fallback is: required unless a handler around the
    // fallback lets it go.
    for (need_event &e : reading.events) {
        if (e.group != 0) {
            e.optional = reading.events[e.group - 1].optional;
            e.decided_at = reading.events[e.group - 1].decided_at;
        }
    }
}

std::string reason_text(const program_need &need)
{
    switch (need.reason) {
    case need_reason::handler_goes_on:
        return "optional: the handler at line " + std::to_string(need.reason_line) + " goes on";
    case need_reason::check_symbol:
        return "optional: checkSymbol at line " + std::to_string(need.reason_line);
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

program_reading read_program(std::string_view source, program_language language)
{
    source_reading reading;
    if (language == program_language::python) {
        read_python_source(source, reading);
    } else {
        read_javascript_source(source, reading);
    }
    settle_guarded_events(reading);
    program_reading result;
    result.needs = decide(reading);
    if (reading.trouble) {
        result.trouble = reading.trouble;
        result.trouble_line = reading.trouble_line;
        result.resumed_line = reading.resumed_line;
    }
    return result;
}

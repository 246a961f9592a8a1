// A file's failure paths: which handler takes the failure of a load, through the
// tries around it, the handlers that raise it again and the calls of the function
// that it leaves; and what leaves the file where no handler goes on.
#include "decision.h"

#include "program_reader.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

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

} // namespace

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

failure_outcome outcome_of_failure(const source_reading &reading, const class_map &classes,
                                   int guard, int function, std::string_view kind)
{
    failure_resolver r{reading, classes, {}, {}, {}, {}, {}};
    return resolve(r, {guard, function, kind, false});
}

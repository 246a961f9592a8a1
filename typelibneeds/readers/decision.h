// What the files of the decision share: a file's decision (file_needs.cpp) runs
// the failure resolver (failure_paths.cpp) with one memo for all of the file's
// events, and the run's decision (run_needs.cpp) lists each file's needs.
#pragma once

#include "program_needs.h"
#include "program_reader.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// Where a failure in that state ends; what the way out met is kept in r's memos.
failure_outcome resolve(failure_resolver &r, failure_state state);

// The namespace at the version; at any where version.data() is nullptr.
need_choice choice_of(std::string_view name, std::string_view version);

// A file's needs from its settled events (settle_guarded_events): the required
// ones in the order first met, then the optional ones.
std::vector<program_need> decide(const source_reading &reading);

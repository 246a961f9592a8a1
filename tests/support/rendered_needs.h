// A file's needs as the readers' tests and program_events print them: "NS=V",
// alternatives joined by '|', an optional need behind '?', in the order the
// reader lists them, separated by spaces.
#pragma once

#include "program_needs.h"

#include <string>

inline std::string rendered_needs(const program_reading &reading)
{
    std::string out;
    for (const program_need &need : reading.needs) {
        out += out.empty() ? "" : " ";
        out += need.optional ? "?" : "";
        for (std::size_t k = 0; k < need.choices.size(); ++k) {
            out += k > 0 ? "|" : "";
            out += need.choices[k].name;
            if (!need.choices[k].version.empty())
                out += "=" + need.choices[k].version;
        }
    }
    return out;
}

// The two builds of chunkmend, for tests that run each of them.
#pragma once

#include <fstream>
#include <ostream>
#include <string>

struct build {
    const char *name;
    const char *path;
    const char *program; // the name it is installed as, and calls itself by
};

inline void PrintTo(const build &b, std::ostream *os)
{
    *os << b.name;
}

// Test targets that include this define CHUNKMEND_PATH and CHUNKMEND_MOVBE_PATH.
inline const build builds[] = {{"baseline", CHUNKMEND_PATH, "chunkmend"},
                               {"movbe", CHUNKMEND_MOVBE_PATH, "chunkmend-movbe"}};

inline bool cpu_has_movbe()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line))
        if (line.rfind("flags", 0) == 0)
            return (line + " ").find(" movbe ") != std::string::npos;
    return false;
}

// Whether this build can run here: the MOVBE build needs a processor with MOVBE.
inline bool runs_here(const build &b)
{
    return std::string(b.name) != "movbe" || cpu_has_movbe();
}

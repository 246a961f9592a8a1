// Any bytes read as Python and as JavaScript: never a crash or a hang, and every
// need a well-formed dependency (an identifier for its namespace; letters, digits,
// '.', '_' and '-' for its version) met on a line of the input.
#include "program_needs.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

[[noreturn]] void fail(const char *what, const char *text)
{
    std::fprintf(stderr, "contract broken: %s: %s\n", what, text ? text : "(none)");
    std::abort();
}

bool well_formed(const char *text, bool is_version)
{
    if (!text || !*text || (!is_version && std::strchr("0123456789", *text)))
        return false;
    for (const char *c = text; *c; ++c) {
        const bool letter_or_digit =
            (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
        if (!letter_or_digit && *c != '_' && !(is_version && (*c == '.' || *c == '-')))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto *source = reinterpret_cast<const char *>(data);
    int lines = 1;
    for (std::size_t i = 0; i < size; ++i)
        lines += source[i] == '\n' ? 1 : 0;
    for (const program_language language :
         {program_language::python, program_language::javascript}) {
        program_reading reading = read_program(source, size, language);
        for (guint k = 0; k < reading.needs->len; ++k) {
            const program_need &need = g_array_index(reading.needs, program_need, k);
            if (!well_formed(need.name, false))
                fail("a namespace that is no identifier", need.name);
            if (need.version && !well_formed(need.version, true))
                fail("a version that rpm cannot hold", need.version);
            if (need.line < 1 || need.line > lines)
                fail("a line outside the input", need.name);
        }
        if (reading.stopped && (reading.stopped_line < 1 || reading.stopped_line > lines))
            fail("reading stops outside the input", reading.stopped);
        free_program_reading(reading);
    }
    return 0;
}

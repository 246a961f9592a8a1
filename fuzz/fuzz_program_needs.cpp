// Any bytes read as Python and as JavaScript: never a crash or a hang, and every
// need a well-formed dependency (an identifier for its namespace; letters, digits,
// '.', '_' and '-' for its version) met on a line of the input.
#include "program_needs.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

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
    const std::string_view source(reinterpret_cast<const char *>(data), size);
    int lines = 1;
    for (std::size_t i = 0; i < size; ++i) {
        // Python and JavaScript end a line at "\n", "\r\n" and "\r".
        if (source[i] == '\n' || (source[i] == '\r' && (i + 1 == size || source[i + 1] != '\n')))
            ++lines;
    }
    for (const program_language language :
         {program_language::python, program_language::javascript}) {
        const program_reading reading = read_program(source, language);
        for (const program_need &need : reading.needs) {
            if (need.choices.empty())
                fail("a need without a namespace", nullptr);
            for (const need_choice &choice : need.choices) {
                if (!well_formed(choice.name.c_str(), false))
                    fail("a namespace that is no identifier", choice.name.c_str());
                if (!choice.version.empty() && !well_formed(choice.version.c_str(), true))
                    fail("a version that rpm cannot hold", choice.version.c_str());
            }
            if (need.line < 1 || need.line > lines)
                fail("a line outside the input", need.choices[0].name.c_str());
        }
        if (!reading.trouble.empty() && (reading.trouble_line < 1 || reading.trouble_line > lines ||
                                         reading.resumed_line <= reading.trouble_line))
            fail("trouble outside the input", reading.trouble.c_str());
    }
    return 0;
}

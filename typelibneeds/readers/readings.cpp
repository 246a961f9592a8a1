// The records that the readers fill (program_reader.h): a file's events, the
// handlers of its tries and its classes, the first place that could not be
// followed, and the memory that a large file's lists take.
#include "program_reader.h"

#include <new>
#include <string>
#include <string_view>
#include <sys/mman.h>

namespace {

// ASCII only, and no leading digit: "Gtk" and "_x1" pass, while "3Gtk", "a.b" and the empty text
// do not.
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

// 2 MiB (2,097,152 bytes): both the size from which records get their own alignment and that
// alignment.
constexpr std::size_t huge_page_size = std::size_t{2} << 20;

} // namespace

// The first call wins: later ones leave all three fields as they are, so the lines always belong
// to the message kept.
void note_trouble(source_reading &reading, const char *what, int line, int resumed_line)
{
    if (reading.trouble)
        return;
    reading.trouble = what;
    reading.trouble_line = line;
    reading.resumed_line = resumed_line;
}

// The size alone picks the kind of allocation, so free_records must be given the same byte count.
void *allocate_records(std::size_t bytes)
{
    if (bytes < huge_page_size)
        return ::operator new(bytes);
    // Aligned so that the block starts on a huge page; the advice then covers whole ones only, 4
    // MiB of a 5 MiB block.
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

// Gives an index rather than a pointer, since a later push_back may move the tries.
int open_try(source_reading &reading, int parent, int function)
{
    reading.tries.push_back({parent, function});
    return static_cast<int>(reading.tries.size()) - 1;
}

// A try's own handlers do not catch what is raised inside one of them, so code there is guarded by
// the try's parent.
int guard_in(const source_reading &reading, int try_index, bool in_handler)
{
    return in_handler ? reading.tries[static_cast<std::size_t>(try_index)].parent : try_index;
}

// Chains a try's handlers in the order added: adding 4 and then 7 gives first_handler 4,
// next_in_try of 4 as 7, and last_handler 7. A negative last_handler means none yet.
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

// Returns nullptr, adding nothing, where the name or a given version is malformed. The pointer
// returned holds only until the next event is added.
need_event *add_need_event(source_reading &reading, const token &name, const token *version,
                           const char *form, bool states_version, int guard, int frame)
{
    // Null data marks that no version was given; an empty text with non-null data is still
    // checked, and refused.
    const std::string_view stated = version ? version->text : std::string_view();
    if (!is_namespace(name.text) || (stated.data() && !is_version(stated)))
        return nullptr;
    reading.events.push_back({.name = name.text,
                              .version = stated,
                              .form = form,
                              .escapes = {},
                              .line = version ? version->line : name.line,
                              .guard = guard,
                              .frame = frame,
                              .group = 0,
                              .checked_at = 0,
                              .decided_at = 0,
                              .states_version = states_version,
                              .optional = false,
                              .version_only = false});
    return &reading.events.back();
}

// Classes of one name in several files share an entry that gathers the bases of all, repeats
// included. The strings are copies, so they outlast a reading that read_loaders_in_full replaces.
void add_classes(class_map &classes, const source_reading &reading)
{
    for (const class_def &c : reading.classes) {
        std::vector<std::string> &bases = classes.bases[std::string(c.name)];
        for (const std::string_view base : c.bases)
            bases.emplace_back(base);
    }
}

// The readers of Python and JavaScript programs, on small sources: what a package
// must ship for each (required, recommended, alternatives, versions), and how the
// readers go on past what they cannot follow.
#include "program_needs.h"
#include "rendered_needs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row of the big table below: a small program and the text that its reading must give. The
// reading is compared as rendered text, whole and byte for byte, so the order of the needs, the
// single spaces between them and the '?' and '|' marks are all part of what a row pins down.
struct snippet {
    // Names the row in a failure's message, through SCOPED_TRACE. The whole table runs inside one
    // TEST, so without it a failure would show the texts but not the row that they belong to.
    const char *name;
    // Handed to read_program as it stands. No path is involved for these rows, so a source may
    // start with a #! line, a byte order mark or plain code and is still read in the language that
    // the row names.
    program_language language;
    // A std::string and not a C string, as many rows are joined from helper calls and two hold a
    // NUL byte. Those two give their length by hand, since a conversion from the bare literal
    // would stop at the NUL: 39 is the 5 bytes of "x = 1", the NUL, a line feed and the 32 bytes
    // of the import line. A change to such a text needs a new count.
    std::string source;
    // In the form that rendered_needs gives. "?Vte=2.91|Vte=2.90" is one optional need with two
    // choices, as the '?' stands once before the first of them, while "?A ?B=1.0" is two needs. An
    // empty text asserts that the source has no need at all.
    std::string needs;
    std::string trouble = ""; // "what:line:resumed line"
};

// Joins the given number of copies of a text; a count of 0 gives an empty string. It builds the
// inputs whose size is the point of the row, such as an object pattern of 262,144 names or a
// module path of a thousand parts.
std::string repeated(const std::string &text, std::size_t times)
{
    std::string out;
    for (std::size_t k = 0; k < times; ++k)
        out += text;
    return out;
}

// Short names for the two languages, which keep the rows narrow. Being constexpr, they have their
// values before the table below is filled at the program's start.
constexpr auto py = program_language::python;
constexpr auto js = program_language::javascript;

// The most common opening of a Python GTK program, with the handler's end varied;
// without the import that follows it, so that only the handler decides.
std::string python_opening(const std::string &handler_end, bool with_import = false)
{
    // The first line of handler_end gets its four spaces of indentation here; further lines must
    // bring their own, as in "if strict:\n        sys.exit(1)", where eight spaces put the exit
    // inside the if. The import starts at column 0 and so stands outside the try. The parentheses
    // around the conditional are needed: + binds tighter than ?:, so without them the joined text
    // itself would become the condition, which does not compile.
    return "import sys, gi\n"
           "try:\n"
           "    gi.require_version(\"Gtk\", \"3.0\")\n"
           "    gi.require_version(\"GtkSource\", \"4\")\n"
           "except ValueError as e:\n"
           "    print(e, file=sys.stderr)\n"
           "    " +
           handler_end + "\n" + (with_import ? "from gi.repository import Gtk, GtkSource\n" : "");
}

// An import guarded by a handler of the given clause and body.
std::string guarded_import(const std::string &clause, const std::string &body = "pass")
{
    // An empty clause yields "except :", which Python takes as a bare except; the bare_except row
    // relies on that. The body gets its indentation for one line only, so a body of several lines
    // has to indent the later ones itself. The text ends with a line feed, so more code can be
    // appended at column 0.
    return "try:\n    from gi.repository import Opt\nexcept " + clause + ":\n    " + body + "\n";
}

// The counterpart of guarded_import for a stated version. The two fail in different ways where the
// namespace is missing: require_version with ValueError, the import with ImportError. So a handler
// of ImportError here must leave Opt=1.0 required, just as a handler of ValueError around the
// import leaves Opt required.
std::string guarded_version(const std::string &clause, const std::string &body = "pass")
{
    // The text calls gi.require_version without an import of gi, and the rows still expect the
    // need: the name gi counts by itself, whereas another name, such as g, counts after "import gi
    // as g". Rows append to this text too, for instance an import outside the try, which turns
    // ?Opt=1.0 into Opt=1.0.
    return "try:\n    gi.require_version('Opt', '1.0')\nexcept " + clause + ":\n    " + body + "\n";
}

// f'{f'{ ... }'}': f-strings inside each other's replacement fields.
std::string nested_fstrings(int depth)
{
    // A depth of 2 gives f'{f'{1}'}': two openings, the 1 and two closings. The quote is the same
    // at both levels, so a reader that ended a string at the next matching quote, without
    // following the replacement fields, would lose its place at the second level.
    std::string text;
    // Adds one open string and one open field per level. The table uses this at 30 levels, which
    // must be read through without trouble, and at 100, which must be told as nested too deep
    // while the import on the next line is still found.
    for (int k = 0; k < depth; ++k)
        text += "f'{";
    // The innermost field needs an expression, since an empty {} is an error in an f-string. At a
    // depth of 0 this 1 is the whole text, with no string around it.
    text += "1";
    // Has to run as often as the loop that opened the levels. With fewer closings a field or a
    // string would stay open, and the row of 30 levels would meet a trouble that has nothing to do
    // with depth.
    for (int k = 0; k < depth; ++k)
        text += "}'";
    return text;
}

// Rows are independent, so their order is free, but helpers they call must be defined above. Some
// limits are tested from both sides: 262,143 copies of "$," and Gtk make 262,144 names, which are
// still held as a pattern; one copy more makes 262,145, and Gtk is no longer found. A literal is
// split after "\xbf" where "from" follows, because a hex escape takes in the hex digits after it
// and would swallow the f. Keep such splits when editing a row.
const snippet snippets[] = {
    // A handler that does not go on leaves its needs required, at their versions.
    {"sys_exit", py, python_opening("sys.exit(1)"), "Gtk=3.0 GtkSource=4"},
    {"exit", py, python_opening("exit(1)"), "Gtk=3.0 GtkSource=4"},
    {"quit", py, python_opening("quit()"), "Gtk=3.0 GtkSource=4"},
    {"os_exit", py, python_opening("os._exit(1)"), "Gtk=3.0 GtkSource=4"},
    {"raise_system_exit", py, python_opening("raise SystemExit(1)"), "Gtk=3.0 GtkSource=4"},
    {"reraise", py, python_opening("raise"), "Gtk=3.0 GtkSource=4"},
    {"raise_another", py, python_opening("raise ImportError(e) from e"), "Gtk=3.0 GtkSource=4"},
    {"exit_after_semicolon", py, python_opening("print(e); sys.exit(1);"), "Gtk=3.0 GtkSource=4"},
    {"exit_inside_if", py, python_opening("if strict:\n        sys.exit(1)"),
     "?Gtk=3.0 ?GtkSource=4"},
    {"exit_after_an_if", py, python_opening("if strict:\n        print(e)\n    sys.exit(1)"),
     "Gtk=3.0 GtkSource=4"},
    {"exit_on_the_except_line", py,
     "try:\n    gi.require_version('Gtk', '3.0')\nexcept ValueError: sys.exit(1)\n"
     "from gi.repository import Gtk\n",
     "Gtk=3.0"},
    // A handler that goes on makes them optional; an import outside the try is
    // required at the only version the file states.
    {"logs_and_goes_on", py, python_opening("print('no GTK')"), "?Gtk=3.0 ?GtkSource=4"},
    {"the_opening_as_programs_write_it", py, python_opening("sys.exit(1)", true),
     "Gtk=3.0 GtkSource=4"},
    {"goes_on_then_imports", py, python_opening("print('no GTK')", true), "Gtk=3.0 GtkSource=4"},
    {"semicolon_before_going_on", py, python_opening("sys.exit(1); print(e)"),
     "?Gtk=3.0 ?GtkSource=4"},
    {"exit_in_a_lambda_is_no_exit", py, python_opening("f = lambda: 1"), "?Gtk=3.0 ?GtkSource=4"},
    {"except_without_colon", py, "try:\n    from gi.repository import Opt\nexcept ValueError",
     "Opt"},
    {"goes_on_without_import", py, guarded_version("ValueError"), "?Opt=1.0"},
    {"sets_a_flag", py, guarded_import("ImportError", "HAVE_OPT = False"), "?Opt"},
    {"exit_of_another_module", py, guarded_import("ImportError", "app.exit(1)"), "?Opt"},
    {"sys_without_exit", py, guarded_import("ImportError", "sys.stderr.write('x')"), "?Opt"},
    // What each except clause takes.
    {"bare_except", py, guarded_import(""), "?Opt"},
    {"import_error", py, guarded_import("ImportError"), "?Opt"},
    // PyGObject fails a missing namespace with ImportError itself, which its
    // subclass ModuleNotFoundError does not take.
    {"module_not_found", py, guarded_import("ModuleNotFoundError"), "Opt"},
    {"exception", py, guarded_import("Exception"), "?Opt"},
    {"base_exception", py, guarded_import("BaseException"), "?Opt"},
    {"tuple_of_errors", py, guarded_import("(OSError, ImportError) as error"), "?Opt"},
    {"value_error_on_version", py, guarded_version("ValueError"), "?Opt=1.0"},
    {"exception_on_version", py, guarded_version("Exception"), "?Opt=1.0"},
    {"base_exception_on_version", py, guarded_version("BaseException"), "?Opt=1.0"},
    {"bare_except_on_version", py, guarded_version(""), "?Opt=1.0"},
    {"value_error_does_not_take_an_import", py, guarded_import("ValueError"), "Opt"},
    {"import_error_does_not_take_a_version", py, guarded_version("ImportError"), "Opt=1.0"},
    {"other_error", py, guarded_import("KeyError"), "Opt"},
    {"a_later_clause_decides", py,
     "try:\n    from gi.repository import Opt\nexcept KeyError:\n    pass\n"
     "except ImportError:\n    sys.exit(1)\n",
     "Opt"},
    {"a_later_clause_lets_go", py,
     "try:\n    from gi.repository import Opt\nexcept KeyError:\n    sys.exit(1)\n"
     "except ImportError:\n    pass\n",
     "?Opt"},
    {"the_first_taking_clause_decides", py,
     "try:\n    from gi.repository import Opt\nexcept ImportError:\n    sys.exit(1)\n"
     "except Exception:\n    pass\n",
     "Opt"},
    {"finally_without_except", py, "try:\n    from gi.repository import Opt\nfinally:\n    pass\n",
     "Opt"},
    {"else_is_not_guarded", py,
     "try:\n    import os\nexcept ImportError:\n    pass\nelse:\n    from gi.repository import "
     "Opt\n",
     "Opt"},
    {"on_one_line", py, "try: from gi.repository import Opt\nexcept ImportError: Opt = None\n",
     "?Opt"},
    {"handler_own_import_is_required", py,
     "try:\n    import x\nexcept ImportError:\n    from gi.repository import Inside\n", "Inside"},
    // A failure raised again reaches the try around.
    {"reraise_to_an_outer_try_that_goes_on", py,
     "try:\n    try:\n        from gi.repository import Opt\n    except ImportError:\n"
     "        raise\nexcept ImportError:\n    pass\n",
     "?Opt"},
    {"exit_inside_an_outer_try_that_goes_on", py,
     "try:\n    try:\n        from gi.repository import Opt\n    except ImportError:\n"
     "        sys.exit(1)\nexcept ImportError:\n    pass\n",
     "Opt"},
    {"a_handler_inside_a_try_body", py,
     "try:\n    try:\n        import x\n    except ImportError:\n"
     "        from gi.repository import Opt\nexcept ImportError:\n    pass\n",
     "?Opt"},
    // A handler that raises inside a function hands the failure to the try around
    // each call of the function; the program goes on only where every call does.
    {"raise_taken_around_the_call", py,
     "def load():\n    try:\n        from gi.repository import Backend\n"
     "    except ImportError as ex:\n        raise RuntimeError(ex)\n"
     "try:\n    load()\nexcept RuntimeError:\n    pass\n",
     "?Backend"},
    {"raise_that_one_call_does_not_take", py,
     "def load():\n    try:\n        from gi.repository import Backend\n"
     "    except ImportError as ex:\n        raise RuntimeError(ex)\n"
     "try:\n    load()\nexcept RuntimeError:\n    pass\nload()\n",
     "Backend"},
    {"raise_of_another_class_than_the_caller_takes", py,
     "def load():\n    try:\n        from gi.repository import Backend\n"
     "    except ImportError as ex:\n        raise RuntimeError(ex)\n"
     "try:\n    load()\nexcept ImportError:\n    pass\n",
     "Backend"},
    {"raise_without_a_call_found", py,
     "def load():\n    try:\n        from gi.repository import Backend\n"
     "    except ImportError as ex:\n        raise RuntimeError(ex)\n",
     "Backend"},
    {"raise_of_the_bound_failure", py,
     "def load():\n    try:\n        from gi.repository import Backend\n"
     "    except ImportError as e:\n        raise e\n"
     "try:\n    load()\nexcept ImportError:\n    pass\n",
     "?Backend"},
    {"raise_of_a_class_derived_from_what_the_caller_takes", py,
     "class BackendMissing(errors.Missing, ImportError):\n    pass\n"
     "def load():\n    try:\n        from gi.repository import Backend\n"
     "    except ImportError:\n        raise BackendMissing()\n"
     "try:\n    load()\nexcept ImportError:\n    pass\n",
     "?Backend"},
    {"raise_in_a_method_called_through_self", py,
     "class App:\n    def setup(self):\n        try:\n            import gi.repository.Tray\n"
     "        except ImportError:\n            raise\n"
     "    def run(self):\n        try:\n            self.setup()\n"
     "        except Exception:\n            log('no tray')\n",
     "?Tray"},
    {"raise_in_init_is_taken_where_the_class_is_built", py,
     "class Tray:\n    def __init__(self):\n        try:\n            import gi.repository.Tray\n"
     "        except ImportError as e:\n            raise TrayMissing(e) from e\n"
     "try:\n    t = Tray()\nexcept TrayMissing:\n    t = None\n",
     "?Tray"},
    {"raise_through_two_calls", py,
     "def load():\n    try:\n        from gi.repository import Backend\n"
     "    except ImportError as ex:\n        raise RuntimeError(ex)\n"
     "def start():\n    load()\n"
     "try:\n    start()\nexcept RuntimeError:\n    pass\n",
     "?Backend"},
    {"raise_in_a_recursive_function", py,
     "def load(n):\n    try:\n        from gi.repository import Backend\n"
     "    except ImportError:\n        load(n - 1)\n        raise\n",
     "Backend"},
    {"raise_under_if_goes_on", py,
     "try:\n    from gi.repository import Opt\nexcept ImportError:\n    if strict:\n"
     "        raise\n",
     "?Opt"},
    // A stated version is kept; a fallback version is an alternative.
    {"optional_version_of_a_required_import", py,
     guarded_version("ValueError") + "from gi.repository import Opt\n", "Opt=1.0"},
    {"two_versions_stated", py,
     "try:\n    gi.require_version('Gtk', '4.0')\nexcept ValueError:\n    pass\n"
     "try:\n    gi.require_version('Gtk', '3.0')\nexcept ValueError:\n    pass\n"
     "from gi.repository import Gtk\n",
     "Gtk ?Gtk=4.0 ?Gtk=3.0"},
    {"fallback", py,
     "try:\n    gi.require_version(\"Vte\", \"2.91\")\nexcept ValueError:\n"
     "    gi.require_version(\"Vte\", \"2.90\")\nfrom gi.repository import Vte\n",
     "Vte=2.91|Vte=2.90"},
    {"fallback_without_import", py,
     "try:\n    gi.require_version('Vte', '2.91')\nexcept ValueError:\n"
     "    gi.require_version('Vte', '2.90')\n",
     "Vte=2.91|Vte=2.90"},
    {"fallback_to_the_same_version", py,
     "try:\n    gi.require_version('Vte', '2.91')\nexcept ValueError:\n"
     "    gi.require_version('Vte', '2.91')\n",
     "Vte=2.91"},
    // The handler's first version other than the try's is the fallback.
    {"fallback_after_the_same_version", py,
     "try:\n    gi.require_version('Gtk', '4.0')\nexcept ValueError:\n"
     "    gi.require_version('Gtk', '4.0')\n    gi.require_version('Gtk', '3.0')\n"
     "    gi.require_version('Gtk', '2.0')\n",
     "Gtk=4.0|Gtk=3.0"},
    // No fallback: what else its handler loads stays required.
    {"handler_at_the_same_version_loads_more", py,
     "try:\n    gi.require_version('Vte', '2.91')\nexcept ValueError:\n"
     "    gi.require_version('Vte', '2.91')\n    gi.require_version('Other', '1.0')\n",
     "Vte=2.91 Other=1.0"},
    {"fallback_that_is_optional_itself", py,
     "try:\n    try:\n        gi.require_version('Vte', '2.91')\n    except ValueError:\n"
     "        gi.require_version('Vte', '2.90')\nexcept ValueError:\n    pass\n",
     "?Vte=2.91|Vte=2.90"},
    // A fallback to another namespace: one need that either satisfies, the try's first.
    {"fallback_to_another_namespace", py,
     "try:\n    gi.require_version('AyatanaAppIndicator3', '0.1')\n"
     "    from gi.repository import AyatanaAppIndicator3 as AppIndicator\nexcept ValueError:\n"
     "    gi.require_version('AppIndicator3', '0.1')\n"
     "    from gi.repository import AppIndicator3 as AppIndicator\n",
     "AyatanaAppIndicator3=0.1|AppIndicator3=0.1"},
    {"fallback_to_another_namespace_under_exception", py,
     "try:\n    gi.require_version('AppIndicator3', '0.1')\nexcept Exception:\n"
     "    gi.require_version('AyatanaAppIndicator3', '0.1')\n",
     "AppIndicator3=0.1|AyatanaAppIndicator3=0.1"},
    {"another_namespace_in_a_handler_that_raises", py,
     "try:\n    gi.require_version('AppIndicator3', '0.1')\nexcept ValueError:\n"
     "    gi.require_version('AyatanaAppIndicator3', '0.1')\n    raise\n",
     "AppIndicator3=0.1 AyatanaAppIndicator3=0.1"},
    {"fallback_handler_loads_what_only_it_needs", py,
     "try:\n    gi.require_version('AyatanaAppIndicator3', '0.1')\n"
     "    from gi.repository import AyatanaAppIndicator3 as AppIndicator\n"
     "except (ValueError, ImportError):\n    gi.require_version('AppIndicator3', '0.1')\n"
     "    from gi.repository import AppIndicator\n",
     "AyatanaAppIndicator3=0.1|AppIndicator3=0.1 ?AppIndicator"},
    {"handler_of_no_fallback_loads_required", py,
     "try:\n    from gi.repository import A\nexcept ImportError:\n"
     "    from gi.repository import B\n",
     "B ?A"},
    {"fallback_for_a_load_of_the_try", py,
     "try:\n    gi.require_version('A', '1')\n    from gi.repository import B\n"
     "except (ValueError, ImportError):\n    gi.require_version('B', '2')\n",
     "B=2 ?A=1"},
    {"fallbacks_pair_by_namespace", py,
     "try:\n    gi.require_version('Gtk', '4.0')\n    gi.require_version('Adw', '1')\n"
     "except ValueError:\n    gi.require_version('Gtk', '3.0')\n"
     "    gi.require_version('Handy', '1')\n",
     "Gtk=4.0|Gtk=3.0 Adw=1|Handy=1"},
    // A fallback in a try of its own inside the handler, which exits or falls back again.
    {"fallback_in_a_nested_try", py,
     "try:\n    gi.require_version('GtkSource', '4')\nexcept ValueError:\n    try:\n"
     "        gi.require_version('GtkSource', '3.0')\n    except ValueError:\n"
     "        sys.exit('no GtkSource')\nfrom gi.repository import GtkSource\n",
     "GtkSource=4|GtkSource=3.0"},
    {"fallback_that_falls_back_again", py,
     "try:\n    gi.require_version('GtkSource', '4')\nexcept ValueError:\n    try:\n"
     "        gi.require_version('GtkSource', '3.0')\n    except ValueError:\n"
     "        gi.require_version('GtkSource', '2.0')\n",
     "GtkSource=4|GtkSource=3.0|GtkSource=2.0"},
    {"nested_fallback_that_goes_on", py,
     "try:\n    gi.require_version('GtkSource', '4')\nexcept ValueError:\n    try:\n"
     "        gi.require_version('GtkSource', '3.0')\n    except ValueError:\n"
     "        GtkSource = None\n",
     "?GtkSource=4|GtkSource=3.0"},
    // A try's else body runs only where its body raised nothing.
    {"else_after_an_optional_version", py,
     "try:\n    gi.require_version('AppIndicator3', '0.1')\nexcept ValueError:\n"
     "    AppIndicator3 = None\nelse:\n    from gi.repository import AppIndicator3\n",
     "?AppIndicator3=0.1"},
    {"else_after_a_handler_that_misses_value_error", py,
     "try:\n    gi.require_version('AppIndicator3', '0.1')\nexcept ImportError:\n"
     "    AppIndicator3 = None\nelse:\n    from gi.repository import AppIndicator3\n",
     "AppIndicator3=0.1"},
    {"else_loads_another_namespace", py,
     "try:\n    gi.require_version('Notify', '0.7')\nexcept ValueError:\n    pass\nelse:\n"
     "    from gi.repository import Notify, Gtk\n",
     "Gtk ?Notify=0.7"},
    {"else_of_an_if_in_a_handler", py,
     "try:\n    gi.require_version('Notify', '0.7')\nexcept ValueError:\n    if x:\n"
     "        pass\n    else:\n        from gi.repository import Notify\n",
     "Notify=0.7"},
    // PyGObject's own check that a typelib is installed.
    {"load_under_enumerate_versions", py,
     "if Repository.get_default().enumerate_versions('OsmGpsMap'):\n"
     "    gi.require_version('OsmGpsMap', '1.0')\n    from gi.repository import OsmGpsMap\n",
     "?OsmGpsMap=1.0"},
    {"load_under_enumerate_versions_on_its_line", py,
     "if GIRepository.Repository.get_default().enumerate_versions(\"Osm\"): "
     "gi.require_version('Osm', '1.0')\n",
     "?Osm=1.0"},
    {"load_under_not_enumerate_versions", py,
     "if not Repository.get_default().enumerate_versions('Osm'):\n"
     "    gi.require_version('Osm', '1.0')\n",
     "Osm=1.0"},
    {"other_namespace_under_enumerate_versions", py,
     "if Repository.get_default().enumerate_versions('Osm'):\n"
     "    gi.require_version('Champlain', '0.12')\n",
     "Champlain=0.12"},
    {"load_after_enumerate_versions", py,
     "if Repository.get_default().enumerate_versions('Osm'):\n    pass\n"
     "gi.require_version('Osm', '1.0')\n",
     "Osm=1.0"},
    // contextlib.suppress lets the failures it names go on.
    {"load_under_suppress", py,
     "import contextlib\nwith contextlib.suppress(ImportError, ValueError):\n"
     "    gi.require_version('Foo', '1.0')\n    from gi.repository import Foo\n",
     "?Foo=1.0"},
    {"load_under_suppress_imported_by_name", py,
     "from contextlib import suppress as quiet\nwith quiet(ValueError): "
     "gi.require_version('Foo', '1.0')\n",
     "?Foo=1.0"},
    {"load_under_suppress_of_another_class", py,
     "import contextlib\nwith contextlib.suppress(ImportError):\n"
     "    gi.require_version('Foo', '1.0')\n",
     "Foo=1.0"},
    {"load_under_a_suppress_of_no_contextlib", py,
     "with suppress(ValueError):\n    gi.require_version('Foo', '1.0')\n", "Foo=1.0"},
    {"load_under_suppress_of_an_aliased_contextlib", py,
     "import contextlib as cl\nwith cl.suppress(ValueError):\n"
     "    gi.require_version('Foo', '1.0')\n",
     "?Foo=1.0"},
    {"load_under_async_with_suppress", py,
     "import contextlib\nasync def f():\n    async with contextlib.suppress(ValueError):\n"
     "        gi.require_version('Foo', '1.0')\n",
     "?Foo=1.0"},
    {"load_after_suppress", py,
     "import contextlib\nwith contextlib.suppress(ValueError):\n    pass\n"
     "gi.require_version('Foo', '1.0')\n",
     "Foo=1.0"},
    // A branch that a constant of the module decides; any other binding of the name
    // leaves it to the first version stated.
    {"constant_decides_the_branch", py,
     "build_gtk2 = False\nif build_gtk2:\n    gi.require_version('Gtk', '2.0')\n"
     "    gi.require_version('Wnck', '1.0')\nelse:\n    gi.require_version('Gtk', '3.0')\n"
     "    gi.require_version('Wnck', '3.0')\n",
     "Gtk=3.0 Wnck=3.0"},
    {"true_constant_leaves_the_else_dead", py,
     "GTK4 = 1\nif (GTK4):\n    gi.require_version('Gtk', '4.0')\nelse:\n"
     "    gi.require_version('Gtk', '3.0')\n",
     "Gtk=4.0"},
    {"negated_constant_and_an_elif_chain", py,
     "MODE = ''\nif not MODE:\n    gi.require_version('A', '1')\nelif MODE:\n"
     "    gi.require_version('B', '1')\nelse:\n    gi.require_version('C', '1')\n",
     "A=1"},
    {"elif_that_is_true_after_an_undecided_if", py,
     "ON = True\nif x:\n    gi.require_version('A', '1')\nelif ON:\n"
     "    gi.require_version('B', '1')\nelse:\n    gi.require_version('C', '1')\n",
     "A=1 B=1"},
    {"constant_rebound_in_a_try", py,
     "HAVE = False\ntry:\n    HAVE = True\nexcept ImportError:\n    pass\n"
     "if HAVE:\n    gi.require_version('Gtk', '2.0')\nelse:\n"
     "    gi.require_version('Gtk', '3.0')\n",
     "Gtk=2.0|Gtk=3.0"},
    {"constant_named_by_a_global_statement", py,
     "OLD = False\ndef f():\n    global OLD\nif OLD:\n    gi.require_version('Gtk', '2.0')\n",
     "Gtk=2.0"},
    {"constant_bound_in_a_function_too", py,
     "OLD = False\ndef f(OLD):\n    pass\nif OLD:\n    gi.require_version('Gtk', '2.0')\n",
     "Gtk=2.0"},
    {"constant_in_hexadecimal", py, "OLD = 0x0\nif OLD:\n    gi.require_version('Gtk', '2.0')\n",
     ""},
    {"constant_rebound_by_a_for", py,
     "OLD = False\nfor OLD in y:\n    pass\nif OLD:\n    gi.require_version('Gtk', '2.0')\n",
     "Gtk=2.0"},
    {"annotation_after_a_chain_is_no_else", py,
     "if True:\n    pass\nx: int = gi.require_version('A', '1')\n", "A=1"},
    {"constant_that_is_compared", py,
     "OLD = False\nif OLD == x:\n    gi.require_version('Gtk', '2.0')\n", "Gtk=2.0"},
    // The branches of an if not decided, each stating its version: one need.
    {"branches_not_decided_give_alternatives", py,
     "if x:\n    gi.require_version('Gtk', '2.0')\n    gi.require_version('Wnck', '1.0')\n"
     "else:\n    gi.require_version('Gtk', '3.0')\n    gi.require_version('Wnck', '3.0')\n"
     "from gi.repository import Gtk, Wnck\n",
     "Gtk=2.0|Gtk=3.0 Wnck=1.0|Wnck=3.0"},
    {"branches_of_an_elif_chain", py,
     "if x:\n    gi.require_version('A', '1')\nelif y: gi.require_version('A', '2')\n"
     "else:\n    if z:\n        pass\n    gi.require_version('A', '3')\n",
     "A=1|A=2|A=3"},
    {"branches_where_one_version_is_optional", py,
     "if x:\n    try:\n        gi.require_version('Gtk', '2.0')\n    except ValueError:\n"
     "        pass\nelse:\n    gi.require_version('Gtk', '3.0')\n",
     "Gtk=3.0 ?Gtk=2.0"},
    {"branches_that_state_one_version", py,
     "if x:\n    gi.require_version('Gtk', '3.0')\nelse:\n    gi.require_version('Gtk', '3.0')\n",
     "Gtk=3.0"},
    {"versions_in_one_branch_and_after_it", py,
     "if x:\n    gi.require_version('Gtk', '2.0')\ngi.require_version('Gtk', '3.0')\n", "Gtk=2.0"},
    {"chain_ended_by_a_checked_if", py,
     "if True:\n    pass\nif R.enumerate_versions('X'):\n    pass\nelse:\n"
     "    gi.require_version('X', '1.0')\n",
     "X=1.0"},
    {"chain_ended_by_a_try", py,
     "if True:\n    pass\ntry:\n    pass\nexcept ValueError:\n    pass\nelse:\n"
     "    gi.require_version('X', '1.0')\n",
     "X=1.0"},
    {"not_type_checking_leaves_the_else_dead", py,
     "if not TYPE_CHECKING:\n    from gi.repository import A\nelse:\n"
     "    from gi.repository import B\n",
     "A"},
    // In a handler, as in a try body, a failed require_version leaves before the
    // loads of its namespace after it.
    {"require_version_shields_a_handler", py,
     "try:\n    try:\n        from gi.repository import A\n    except ImportError:\n"
     "        gi.require_version('B', '1.0')\n        from gi.repository import B\n"
     "except ValueError:\n    pass\n",
     "?A ?B=1.0"},
    {"handler_loads_without_a_version", py,
     "try:\n    try:\n        from gi.repository import A\n    except ImportError:\n"
     "        from gi.repository import B\nexcept ValueError:\n    pass\n",
     "B ?A"},
    // Text as Python's tokenizer reads it.
    {"byte_order_mark", py,
     "\xef\xbb\xbf"
     "from gi.repository import Foo\n" +
         guarded_import("ImportError"),
     "Foo ?Opt"},
    {"crlf_backslash_join", py,
     "from gi.repository import \\\r\n    Bar\r\nx = 'a \\\r\nb'\r\nfrom gi.repository import "
     "Baz\r\n",
     "Bar Baz"},
    {"form_feed_before_except", py,
     "try:\n    from gi.repository import Opt\n\fexcept ImportError:\n    pass\n", "?Opt"},
    {"carriage_returns_only", py,
     "try:\r    from gi.repository import Opt\rexcept ImportError:\r    pass\r"
     "from gi.repository import Req\r",
     "Req ?Opt"},
    {"backslash_join", py, "from gi.repository import \\\n    Joined\n", "Joined"},
    {"brackets_join", py, "from gi.repository import (\n    A,\n    B as b,\n)\n", "A B"},
    {"fstring_reuses_its_quote", py, "x = f'{\"'\"}'\nfrom gi.repository import After\n", "After"},
    {"fstring_nested_same_quotes", py, "x = f\"{f\"{'}'}\"}\"\nfrom gi.repository import After\n",
     "After"},
    {"fstring_format_spec_with_field", py,
     "x = f'{value:{width}}' + 'from gi.repository import Str'\nfrom gi.repository import After\n",
     "After"},
    {"fstring_spec_cut_by_its_quote", py, "x = f'{x:'\nfrom gi.repository import After\n", "After"},
    {"brace_in_a_plain_string", py, "x = '{'\nfrom gi.repository import After\n", "After"},
    {"fstring_double_braces", py, "x = f'{{'\nfrom gi.repository import After\n", "After"},
    // A format specifier ends at its '}': the "{{" after it is the f-string's text.
    {"fstring_double_braces_after_a_spec", py,
     "x = f'''{a:1}{{'''\nfrom gi.repository import After\ny = '''end'''\n", "After"},
    {"raw_fstring", py, "x = rf'{\"'\"}\\d'\nfrom gi.repository import After\n", "After"},
    {"fraw_string", py, "x = Fr'{\"'\"}'\nfrom gi.repository import After\n", "After"},
    {"fstring_field_over_lines", py, "x = f'{\n\"'\"}'\nfrom gi.repository import After\n",
     "After"},
    {"byte_and_unicode_prefixes", py,
     "a = b'import gi.repository.X'\nb = U'from gi.repository import Y'\n"
     "c = Rb'gi.require_version(\"Z\", \"1\")'\nfrom gi.repository import Real\n",
     "Real"},
    {"triple_quoted_string", py,
     "x = '''\nfrom gi.repository import No\n'''\nfrom gi.repository import Real\n", "Real"},
    {"name_before_a_quote_is_no_prefix", py,
     "x = ab'from gi.repository import No'\nfrom gi.repository import Real\n", "Real"},
    // A reading never stops.
    {"string_without_end", py,
     "from gi.repository import Before\nx = 'no end\nfrom gi.repository import After\n",
     "Before After", "a string that does not end:2:3"},
    {"string_without_end_crlf", py, "x = 'no end\r\nfrom gi.repository import After\r\n", "After",
     "a string that does not end:1:2"},
    {"triple_quoted_without_end", py,
     "from gi.repository import Before\nx = '''open\nfrom gi.repository import After\n",
     "Before After", "a string that does not end:2:3"},
    {"triple_quoted_to_the_last_byte", py, "from gi.repository import Before\nx = '''open",
     "Before", "a string that does not end:2:3"},
    {"triple_quoted_closed_at_the_last_byte", py, "from gi.repository import A\nx = \'\'\'s\'\'\'",
     "A"},
    {"nul_byte", py, std::string("x = 1\0\nfrom gi.repository import After\n", 39), "After",
     "a byte that is not text:1:2"},
    // The same in a file that never names gi, which is passed over to its imports:
    // the place is told as the lexer finds it, after strings over several lines.
    {"troubles_of_a_file_without_needs", py,
     "x = '''a\nb''' + (\n  1)\ny = f'{z:>3}' 'no end\nimport os\n", "",
     "a string that does not end:4:5"},
    {"nul_byte_of_a_file_without_needs", py,
     std::string("x = \"\"\"a\n\"\"\"\n# c\ny = 1\0\nimport os\n", 34), "",
     "a byte that is not text:4:5"},
    {"strings_nested_too_deep", py,
     "x = " + nested_fstrings(100) + "\nfrom gi.repository import After\n", "After",
     "strings nested too deep:1:2"},
    {"strings_nested_deep", py,
     "x = " + nested_fstrings(30) + "\nfrom gi.repository import After\n", "After"},
    // Every byte a namespace and a version may hold, at the ends of their ranges.
    {"names_and_versions_at_their_bounds", py, "gi.require_version('azAZ_09', 'azAZ09._-')\n",
     "azAZ_09=azAZ09._-"},
    {"names_and_versions_past_their_bounds", py,
     "gi.require_version('A`', '1')\ngi.require_version('B{', '1')\n"
     "gi.require_version('C@', '1')\ngi.require_version('D[', '1')\n"
     "gi.require_version('E/', '1')\ngi.require_version('F:', '1')\n"
     "gi.require_version('G', '1`')\ngi.require_version('H', '1{')\n"
     "gi.require_version('I', '1@')\ngi.require_version('J', '1[')\n"
     "gi.require_version('K', '1/')\ngi.require_version('L', '1:')\n"
     "gi.require_version('9M', '1')\ngi.require_version('', '1')\n"
     "gi.require_version('N', '')\n",
     ""},
    // No false needs.
    {"isinstance_of_a_gi_type", py, "import gi\nisinstance(a, gi.repository.GObject.Object)\n", ""},
    {"except_of_a_gi_error", py,
     "try:\n    pass\nexcept (OSError, gi.repository.GLib.GError):\n    pass\n", ""},
    {"import_list", py, "import os, gi.repository.Listed as l, sys\n", "Listed"},
    {"import_after_semicolon", py, "x = 1; import gi.repository.Semi\n", "Semi"},
    {"type_checking", py,
     "from typing import TYPE_CHECKING\nif TYPE_CHECKING:\n    from gi.repository import Never\n"
     "from gi.repository import Real\n",
     "Real"},
    {"typing_type_checking", py,
     "import typing\nif typing.TYPE_CHECKING:\n    from gi.repository import Never\n", ""},
    {"if_false", py, "if False:\n    from gi.repository import Never\n", ""},
    {"type_checking_in_parentheses", py,
     "if (TYPE_CHECKING):\n    from gi.repository import Never\nif ((False)):\n"
     "    from gi.repository import Never2\n",
     ""},
    {"type_checking_or_another_condition_is_live", py,
     "if TYPE_CHECKING or DEBUG:\n    from gi.repository import Live\n", "Live"},
    {"unbalanced_parentheses_are_live", py, "if (TYPE_CHECKING:\n    from gi.repository import L\n",
     "L"},
    {"else_of_type_checking_runs", py,
     "if TYPE_CHECKING:\n    from gi.repository import Never\nelse:\n"
     "    from gi.repository import Runs\n",
     "Runs"},
    {"elif_false", py,
     "if TYPE_CHECKING:\n    from gi.repository import Never\nelif False:\n"
     "    from gi.repository import Dead\nelse:\n    from gi.repository import Runs\n",
     "Runs"},
    {"type_checking_on_one_line", py, "if TYPE_CHECKING: from gi.repository import Never\n", ""},
    {"try_inside_a_dead_body", py,
     "if TYPE_CHECKING:\n    try:\n        from gi.repository import Never\n    except "
     "ImportError:\n"
     "        pass\nfrom gi.repository import Real\n",
     "Real"},
    {"own_require_version", py,
     "def require_version(a, b):\n    pass\nrequire_version('NotGi', '9.9')\n", ""},
    {"other_module_require_version", py, "other.require_version('Other', '1.0')\n", ""},
    {"attribute_of_gi_attribute", py, "x.gi.require_version('Other', '1.0')\n", ""},
    // Forms that bind gi's functions and modules.
    {"gi_as_alias", py, "import gi as g\ng.require_version('Gtk', '3.0')\n", "Gtk=3.0"},
    {"gi_as_alias_after_a_comma", py, "import os, gi as g\ng.require_version('Gtk', '3.0')\n",
     "Gtk=3.0"},
    {"gi_as_alias_after_a_line_of_names", py,
     "from typing import TYPE_CHECKING\nimport gi as g\ng.require_version('Gtk', '3.0')\n",
     "Gtk=3.0"},
    {"from_import_is_no_alias_of_gi", py,
     "from x import gi as g\ng.require_version('Gtk', '3.0')\n", ""},
    // Only a from statement binds: "raise E from gi or f" binds nothing.
    {"raise_from_gi_binds_nothing", py,
     "import gi\ntry:\n    pass\nexcept E:\n    raise E from gi or require_version\n"
     "require_version('Gtk', '3.0')\n",
     ""},
    // Only os._exit and sys.exit of those modules exit.
    {"handler_ending_in_another_os_call", py,
     "import gi\ntry:\n    import gi.repository.A\nexcept ImportError:\n    os.remove(f)\n", "?A"},
    {"require_version_from_gi", py,
     "from gi import require_version\nrequire_version('Gtk', '4.0')\n", "Gtk=4.0"},
    {"require_version_used_before_its_import", py,
     "def setup():\n    require_version('Gtk', '4.0')\nfrom gi import require_version\n",
     "Gtk=4.0"},
    {"require_version_as_alias", py, "from gi import require_version as rv\nrv('Gtk', '4.0')\n",
     "Gtk=4.0"},
    {"require_version_bare_inside_a_line", py,
     "from gi import require_version\nx = require_version('Gtk', '3.0')\n", "Gtk=3.0"},
    {"require_versions", py, "import gi\ngi.require_versions({'Gst': '1.0', 'GstVideo': '1.0'})\n",
     "Gst=1.0 GstVideo=1.0"},
    {"require_versions_from_gi", py,
     "from gi import (require_versions)\nrequire_versions({'Gst': '1.0'})\n", "Gst=1.0"},
    {"import_module", py, "import importlib\nimportlib.import_module(\"gi.repository.Secret\")\n",
     "Secret"},
    {"import_module_bare", py,
     "from importlib import import_module\nimport_module('gi.repository.Secret')\n", "Secret"},
    {"importlib_as_alias", py, "import importlib as il\nil.import_module('gi.repository.Secret')\n",
     "Secret"},
    {"import_module_of_another_module", py, "importlib.import_module('os.path')\n", ""},
    {"import_module_of_a_built_name", py, "importlib.import_module(f'gi.repository.{x}')\n", ""},
    {"from_namespace_import", py, "from gi.repository.Gtk import Window\n", "Gtk"},
    {"import_module_with_a_package", py, "importlib.import_module('gi.repository.Secret', None)\n",
     "Secret"},
    // A line that ends in a token starting with '.' is no attribute access of the next.
    {"number_then_require_version", py,
     "import gi\nx = .5\ngi.require_version('Gtk', '3.0')\nfrom gi.repository import Gtk\n",
     "Gtk=3.0"},
    {"ellipsis_then_import_module", py,
     "import importlib\nx = ...\nimportlib.import_module('gi.repository.Secret')\n", "Secret"},
    {"colon_in_brackets_of_an_fstring_field", py,
     "x = f'{(lambda: \"'\")()}'\nfrom gi.repository import After\n", "After"},
    // Where the namespace is missing, require_version fails first, with ValueError:
    // the loads after it in the body are decided by the handler that takes it.
    {"require_version_shields_the_import", py,
     "try:\n    gi.require_version('Handy', '1')\n    from gi.repository import Handy\n"
     "except ValueError:\n    Handy = None\n",
     "?Handy=1"},
    {"require_version_shields_a_later_load", py,
     "try:\n    gi.require_version('Handy', '1')\n    x = 1\n    if x:\n"
     "        import gi.repository.Handy\nexcept (ValueError, ImportError):\n    pass\n",
     "?Handy=1"},
    {"import_error_handler_under_require_version", py,
     "try:\n    gi.require_version('Handy', '1')\n    from gi.repository import Handy\n"
     "except ImportError:\n    Handy = None\n",
     "Handy=1"},
    {"require_version_of_another_namespace_shields_nothing", py,
     "try:\n    gi.require_version('Gtk', '3.0')\n    from gi.repository import Handy\n"
     "except ValueError:\n    pass\n",
     "Handy ?Gtk=3.0"},
    {"import_before_require_version_is_not_shielded", py,
     "try:\n    from gi.repository import Handy\n    gi.require_version('Handy', '1')\n"
     "except ValueError:\n    pass\n",
     "Handy=1"},

    // JavaScript: a handler that does not go on.
    {"js_throw", js,
     "try { imports.gi.versions.Gtk = '4.0'; imports.gi.Gtk; } catch (e) { logError(e); throw e; "
     "}\n",
     "Gtk=4.0"},
    {"js_system_exit", js, "try { imports.gi.Gtk; } catch (e) { System.exit(1); }\n", "Gtk"},
    {"js_imports_system_exit", js, "try { imports.gi.Gtk; } catch (e) { imports.system.exit(1) }\n",
     "Gtk"},
    {"js_throw_inside_a_plain_block", js,
     "try { imports.gi.Gtk; } catch (e) { log(e); { throw e; } }\n", "Gtk"},
    // A handler goes on where some path reaches its end: an exit under if is one path.
    {"js_throw_inside_an_if_block", js,
     "try { imports.gi.Gtk; } catch (e) { if (x) { throw e; } }\n", "?Gtk"},
    {"js_throw_under_if", js, "try { imports.gi.Gtk; } catch (e) { if (strict) throw e; }\n",
     "?Gtk"},
    {"js_exit_after_an_if", js,
     "try { imports.gi.Gtk; } catch (e) { if (x) { log(e); } System.exit(1); }\n", "Gtk"},
    {"js_logs_and_goes_on", js,
     "imports.gi.versions.Gtk = '4.0';\ntry { imports.gi.Gtk; } catch (e) { log(e); }\n",
     "?Gtk=4.0"},
    // A version alone loads nothing in gjs; it gives the file's loads their version.
    {"js_version_alone_is_no_need", js, "imports.gi.versions.TelepathyGLib = '0.12';\n", ""},
    {"js_version_in_a_try_alone", js,
     "try { imports.gi.versions.Gtk = '4.0'; } catch (e) { log(e); }\n", ""},
    {"js_version_after_the_load", js,
     "const Gtk = imports.gi.Gtk;\nimports.gi.versions.Gtk = '3.0';\n", "Gtk=3.0"},
    {"js_catch_without_binding", js, "try { const Opt = imports.gi.Opt; } catch { }\n", "?Opt"},
    {"js_finally_without_catch", js, "try { const Opt = imports.gi.Opt; } finally { }\n", "Opt"},
    {"js_throw_to_an_outer_try", js,
     "try { try { imports.gi.Opt; } catch (e) { throw e; } } catch (e) { }\n", "?Opt"},
    {"js_inner_block_inside_a_try", js,
     "try {\n  if (x) { y(); }\n  const Opt = imports.gi.Opt;\n} catch (e) {}\n"
     "const Req = imports.gi.Req;\n",
     "Req ?Opt"},
    // A dynamic import at a statement's start is a call: the script keeps its
    // HTML-like comments; an import declaration makes a module, which has none.
    {"js_dynamic_import_in_a_script", js,
     "import('./m.js').then(f);\n<!-- const {Fake} = imports.gi;\nconst {Real} = imports.gi;\n",
     "Real"},
    {"js_import_declaration_in_a_module", js,
     "import m from './m.js';\nx = a <!--b;\nconst {Real} = imports.gi;\n", "Real"},
    // await and yield in methods, which no function keyword opens: operators in an
    // async (or generator) method, names in a plain method of an async function.
    {"js_await_in_an_async_method_of_an_object", js,
     "function f() { return { async m() { await /'/; } }; }\nconst {Real} = imports.gi;\n", "Real"},
    {"js_await_in_an_async_method_of_a_class", js,
     "function f() { return class { async m() { await /'/; } }; }\nconst {Real} = imports.gi;\n",
     "Real"},
    {"js_yield_await_in_a_static_async_generator_method", js,
     "class K { static async *m() { yield await /'/; } }\nconst {Real} = imports.gi;\n", "Real"},
    {"js_await_named_in_a_plain_method_of_an_async_function", js,
     "async function f() { return { m() { var await = 4; return await / 2 + '/' + \"'\"; } }; "
     "}\nconst {Real} = imports.gi;\n",
     "Real"},
    {"js_call_in_a_block_is_no_method", js,
     "async function f() { { g()\n{ await /'/; } } }\nconst {Real} = imports.gi;\n", "Real"},
    {"js_hash_bang_ended_by_a_line_separator", js,
     "#!/usr/bin/gjs\u2028const {Real} = imports.gi;\n", "Real"},
    {"js_fallback", js,
     "try { imports.gi.versions.Gtk = '4.0'; } catch (e) { imports.gi.versions.Gtk = '3.0'; }\n"
     "const Gtk = imports.gi.Gtk;\n",
     "Gtk=4.0"},
    // A load in a try at the version of the versions line before it, whose handler
    // loads another version: one need that either satisfies (foliate's Handy).
    {"js_fallback_of_loads", js,
     "let Handy;\ntry {\n    imports.gi.versions.Handy = '0.0';\n    Handy = imports.gi.Handy;\n"
     "} catch (e) {\n    try {\n        imports.gi.versions.Handy = '1';\n"
     "        Handy = imports.gi.Handy;\n    } catch (e) {}\n}\n",
     "?Handy=0.0|Handy=1"},
    // gjs's module gi: require('NS', 'V') sets the version and loads (polari's
    // WebKit2); the same call on any other object loads nothing.
    {"js_gi_module_require", js,
     "import gi from 'gi';\nlet WebKit2;\ntry {\n    WebKit2 = gi.require('WebKit2', '4.1');\n"
     "} catch (e) {\n    WebKit2 = gi.require('WebKit2', '4.0');\n}\nconst Soup = "
     "gi.require('Soup');\n",
     "WebKit2=4.1|WebKit2=4.0 Soup"},
    {"js_require_of_another_module", js,
     "import gi from 'gi://GLib';\nimport Gi from 'gi';\nx = gi.require('Fake', '1');\n"
     "y = a.Gi.require('Fake');\nz = Gi.required('Fake') + Gi + require('Fake');\n",
     "GLib"},
    {"js_fallback_of_a_load_at_the_file_version", js,
     "imports.gi.versions.Soup = '3.0';\ntry {\n    imports.gi.Soup;\n} catch (e) {\n"
     "    imports.gi.versions.Soup = '2.4';\n    imports.gi.Soup;\n}\n",
     "Soup=3.0|Soup=2.4"},
    {"js_handler_at_the_same_version_is_no_fallback", js,
     "imports.gi.versions.Soup = '3.0';\ntry {\n    imports.gi.Soup;\n} catch (e) {\n"
     "    log(e);\n    imports.gi.Soup;\n}\n",
     "Soup=3.0"},
    // A load under if (checkSymbol(...)) of its namespace runs only where it is there.
    {"js_load_under_check_symbol", js,
     "if (imports.package.checkSymbol('Malcontent', '0', 'ManagerGetValueFlags'))\n"
     "    Malcontent = imports.gi.Malcontent;\n",
     "?Malcontent=0"},
    {"js_block_under_check_symbol", js,
     "if (pkg.checkSymbol('Mal', '0')) {\n  f();\n  Mal = imports.gi.Mal;\n}\nconst G = "
     "imports.gi.G;\n",
     "G ?Mal=0"},
    {"js_load_under_a_bound_check", js,
     "const haveMal = pkg.checkSymbol('Mal', '0');\nif (haveMal) { Mal = imports.gi.Mal; }\n",
     "?Mal=0"},
    {"js_check_of_another_namespace", js,
     "if (pkg.checkSymbol('Other')) { Mal = imports.gi.Mal; }\n", "Mal ?Other"},
    {"js_load_after_the_checked_statement", js,
     "if (pkg.checkSymbol('Mal')) x = 1;\nMal = imports.gi.Mal;\n", "Mal"},
    // Under a negated check, another version of the namespace is the fallback
    // (polari's Soup): one need, the checked version first; another namespace
    // there stays required.
    {"js_load_under_a_negated_check", js,
     "if (!pkg.checkSymbol('Soup', '3.0'))\n    pkg.requireSymbol('Soup', '2.4');\n",
     "Soup=3.0|Soup=2.4"},
    {"js_versions_line_under_a_negated_bound_check", js,
     "const ok = pkg.checkSymbol('Handy', '1');\nif (!ok) {\n    imports.gi.versions.Handy = "
     "'0.0';\n    imports.gi.Handy;\n}\n",
     "Handy=1|Handy=0.0"},
    {"js_negated_check_of_a_fallback_in_a_try", js,
     "try {\n    if (!pkg.checkSymbol('Soup', '3.0'))\n        pkg.requireSymbol('Soup', '2.4');\n"
     "} catch (e) {}\n",
     "?Soup=3.0|Soup=2.4"},
    {"js_other_namespace_under_a_negated_check", js,
     "if (!pkg.checkSymbol('Soup', '3.0'))\n    imports.gi.Other;\n", "Other ?Soup=3.0"},
    {"js_same_version_under_a_negated_check", js,
     "if (!pkg.checkSymbol('Soup', '3.0'))\n    pkg.requireSymbol('Soup', '3.0');\n", "Soup=3.0"},
    {"js_load_under_a_check_and_more", js,
     "if (pkg.checkSymbol('Mal') && x) { Mal = imports.gi.Mal; }\n", "Mal"},
    {"js_load_in_the_else", js,
     "if (pkg.checkSymbol('Mal')) { x(); } else { Mal = imports.gi.Mal; }\n", "Mal"},
    // Only an if checks: a function whose parameter has the bound name's name does not.
    {"js_load_in_a_function_of_the_bound_name", js,
     "const haveMal = pkg.checkSymbol('Mal');\nfunction f(haveMal) { Mal = imports.gi.Mal; }\n",
     "Mal"},
    {"js_check_symbol", js, "imports.package.checkSymbol('Opt', '1.0');\n", "?Opt=1.0"},
    {"js_require_symbol", js, "imports.package.requireSymbol('Req', '2.0');\n", "Req=2.0"},
    {"js_pkg_forms", js, "pkg.checkSymbol('Opt');\npkg.requireSymbol('Req');\n", "Req ?Opt"},
    {"js_pkg_require", js, "pkg.require({'Gtk': '4.0', Adw: '1'});\n", "Gtk=4.0 Adw=1"},
    {"js_other_package", js, "other.package.checkSymbol('No');\nthing.require({No: '1'});\n", ""},
    {"js_template_import", js, "const Adw = (await import(`gi://Adw?version=1`)).default;\n",
     "Adw=1"},
    {"js_template_with_substitution", js, "import(`gi://${name}`);\n", ""},
    {"js_url_forms", js,
     "import Gtk from 'gi://Gtk?version=4.0';\nimport 'gi://GLib';\n"
     "import Soup from 'gi://Soup?x=1&version=3.0';\n",
     "Gtk=4.0 GLib Soup=3.0"},
    {"js_destructured", js, "const {Gtk, Gio: G, GLib} = imports.gi;\n", "Gtk Gio GLib"},
    // Only an object before '=' is a pattern.
    {"js_object_added_to_imports_gi", js, "x = {Gtk} + imports.gi;\n", ""},
    // A bracket that never closes holds nothing: not a catch's block, not a
    // checked if's body, which then ends at its first statement.
    {"js_catch_block_that_never_closes", js, "try { const G = imports.gi.Gtk; } catch (e) { y();\n",
     "Gtk"},
    {"js_checked_body_that_never_closes", js,
     "if (pkg.checkSymbol('Gtk')) { x();\nconst G = imports.gi.Gtk;\n", "Gtk"},
    {"js_checked_body", js, "if (pkg.checkSymbol('Gtk')) {\nx();\nconst G = imports.gi.Gtk;\n}\n",
     "?Gtk"},
    {"js_pkg_require_in_pkg_require", js,
     "pkg.require({B: f(imports.gi.X), C: pkg.require({E: '2'}), D: '3'});\n", "D=3 X E=2"},
    // Whether a file is a module (whose "<!--" and "-->" are no comments) is learnt
    // past its #! line, and also where only "-->" stands.
    {"js_module_after_a_hash_bang_line", js,
     "#!/usr/bin/gjs (\nimport Gtk from 'gi://Gtk';\nx <!-- imports.gi.Foo;\n", "Gtk Foo"},
    {"js_module_with_only_an_arrow", js, "import Gtk from 'gi://Gtk';\nx\n--> imports.gi.Foo;\n",
     "Gtk Foo"},
    // The names held for a pattern stop at 262,144: an object of more is data.
    {"js_pattern_past_the_names_held", js,
     "const {" + repeated("$,", 262144) + "Gtk} = imports.gi;\n", ""},
    {"js_pattern_within_the_names_held", js,
     "const {" + repeated("$,", 262143) + "Gtk} = imports.gi;\n", "Gtk"},
    // Only throw and System.exit( or imports.system.exit( end a handler.
    {"js_catch_that_ends_in_another_system_call", js,
     "try { imports.gi.A; } catch (e) { System.gc(); }\n"
     "try { imports.gi.B; } catch (e) { imports.system.gc(); }\n",
     "?A ?B"},
    {"js_pkg_require_need_after_its_keys", js, "pkg.require({A: '1', B: f(imports.gi.C)});\n",
     "A=1 C"},
    // A #! line is no code: its quote starts no string.
    {"js_hash_bang_line", js, "#!/usr/bin/gjs -c 'x\nconst A = imports.gi.A;\n", "A"},
    // A closing bracket that closes nothing stands in the statement it is met in.
    {"js_stray_bracket_in_a_catch", js, "try { imports.gi.A; } catch (e) { ) throw e; }\n", "?A"},
    // A load of what is no namespace, under a checked if, is no need.
    {"js_no_namespace_in_a_checked_body", js,
     "if (pkg.checkSymbol('Gtk')) {\nconst x = imports.gi.$no;\n}\n", "?Gtk"},
    // imports.gi.versions[name] keys by a variable: no version is stated.
    {"js_versions_keyed_by_a_variable", js, "imports.gi.versions[ns] = '3.0';\nimports.gi.ns;\n",
     "ns"},
    // pkg.require's keys come before what its values load.
    {"js_pkg_require_keys_first", js, "pkg.require({B: f(imports.gi.C), A: '1'});\n", "A=1 C"},
    {"js_versions_bracket", js, "imports.gi.versions['Gtk'] = '3.0';\nimports.gi.Gtk;\n",
     "Gtk=3.0"},
    // A '/' as acorn reads it.
    {"js_regex_after_if", js, "if (x) /'/.test(y);\nconst A = imports.gi.A;\n", "A"},
    {"js_regex_after_while", js, "while (x) /'/.test(y);\nconst A = imports.gi.A;\n", "A"},
    {"js_regex_after_for", js, "for (;;) /'/.test(y);\nconst A = imports.gi.A;\n", "A"},
    {"js_regex_after_with", js, "with (x) /'/.test(y);\nconst A = imports.gi.A;\n", "A"},
    {"js_regex_after_a_block", js, "while (x) { y(); }\n/'/.test(z);\nconst B = imports.gi.B;\n",
     "B"},
    {"js_regex_after_return", js, "function f() { return /'/; }\nconst A = imports.gi.A;\n", "A"},
    {"js_regex_after_prefix_increment", js, "x = ++/'/.lastIndex;\nconst A = imports.gi.A;\n", "A"},
    {"js_regex_after_an_arrow_body", js,
     "const f = () => { }\n/'/.test(x); const A = imports.gi.A;\n", "A"},
    {"js_escaped_quote", js, "const s = 'it\\'s imports.gi.No'; const A = imports.gi.A;\n", "A"},
    // The file's last token meets its end: no byte past it is read.
    {"py_number_at_the_end", py, "from gi.repository import Gtk\nx = 1", "Gtk"},
    {"py_blanks_at_the_end", py, "from gi.repository import Gtk\nx = 1  ", "Gtk"},
    {"js_regex_backslash_at_the_end", js, "const A = imports.gi.A; x = /a\\", "A",
     "a regular expression that does not end:1:2"},
    {"js_name_at_the_end", js, "imports.", ""},
    {"js_number_then_division", js, "x = .5 / 2 + '/'; const A = imports.gi.A;\n", "A"},
    {"js_string_without_end_at_the_end", js, "const A = imports.gi.A; x = 'open", "A",
     "a string that does not end:1:2"},
    {"js_plus_at_the_end", js, "const A = imports.gi.A; x = a +", "A"},
    {"js_import_of_a_local_module", js, "import Foo from 'x/y/Local';\n", ""},
    {"js_gi_url_without_a_name", js, "import 'gi://';\nimport Bar from 'gi:/';\n", ""},
    {"js_check_symbol_then_a_string", js, "pkg.checkSymbol('Opt')\n'use strict';\n", "?Opt"},
    {"js_division_after_postfix", js, "let q = i++ / 2 + '/';\nconst C = imports.gi.C;\n", "C"},
    {"js_division_after_postfix_decrement", js, "let q = i-- / 2 + '/';\nconst C = imports.gi.C;\n",
     "C"},
    {"js_division_after_bracket", js, "let q = a[1] / 2 + '/';\nconst C = imports.gi.C;\n", "C"},
    {"js_division_after_call", js, "let q = f(x) / 2 + '/';\nconst C = imports.gi.C;\n", "C"},
    {"js_division_after_object", js, "let q = {a: 1} / 2 + '/';\nconst C = imports.gi.C;\n", "C"},
    {"js_division_after_property_keyword", js,
     "let q = x.return / 2 + '/';\nconst C = imports.gi.C;\n", "C"},
    {"js_bom_before_an_import", js,
     "\xef\xbb\xbf"
     "import 'gi://GLib';\n",
     "GLib"},
    {"js_bom_before_versions", js,
     "\xef\xbb\xbf"
     "imports.gi.versions.Gtk = '3.0';\nimports.gi.Gtk;\n",
     "Gtk=3.0"},
    {"js_division_after_a_function_expression", js,
     "x = function () {} / 2 + '/'; const A = imports.gi.A;\n", "A"},
    {"js_division_after_a_generator_expression", js,
     "x = function* () {} / 2 + '/'; const A = imports.gi.A;\n", "A"},
    {"js_division_after_an_async_function_expression", js,
     "x = async function () {} / 2 + '/'; const A = imports.gi.A;\n", "A"},
    {"js_regex_after_a_class_declaration", js, "class C {}\n/'/.test(x); const A = imports.gi.A;\n",
     "A"},
    {"js_regex_after_a_block_in_a_static_block", js,
     "class C { static { {} /'/.test(x); } }\nconst A = imports.gi.A;\n", "A"},
    {"js_regex_after_catch_without_binding", js,
     "try {} catch {}\n/'/.test(x); const A = imports.gi.A;\n", "A"},
    {"js_prefix_increment_after_a_line_break", js, "x\n++/'/.lastIndex; const A = imports.gi.A;\n",
     "A"},
    {"js_block_after_a_line_break", js, "x\n{}\n/'/.test(y); const A = imports.gi.A;\n", "A"},
    {"js_yield_as_a_name", js, "var yield = 4; x = yield / 2 + '/'; const A = imports.gi.A;\n",
     "A"},
    {"js_yield_in_a_generator", js, "function* g() { yield /'/; }\nconst A = imports.gi.A;\n", "A"},
    {"js_await_as_a_name_in_a_function", js,
     "function f() { var await = 4; return await / 2 + '/'; }\nconst A = imports.gi.A;\n", "A"},
    {"js_await_in_an_async_function", js,
     "async function f() { await /'/; }\nconst A = imports.gi.A;\n", "A"},
    {"js_of_as_a_name", js, "var of = 4; x = of / 2 + '/'; const A = imports.gi.A;\n", "A"},
    {"js_export_default_regex", js, "export default /'/;\nimport A from 'gi://A';\n", "A"},
    {"js_html_close_after_a_comment_over_lines", js,
     "x = 1; /*\n*/ --> imports.gi.No;\nconst A = imports.gi.A;\n", "A"},
    // import after a dot is a property: the text stays a script, with its HTML-like
    // comments.
    {"js_import_as_a_property_leaves_a_script", js,
     "x = a.import;\n<!-- imports.gi.No\nimports.gi.A;\n", "A"},
    {"js_html_open_in_module_code", js,
     "import 'gi://B';\nlet y = 1, z = 2; y <!--z; imports.gi.A;\n", "B A"},
    {"js_unicode_space_and_line_terminators", js,
     "\xc2\xa0imports.gi.A;\xe2\x80\xa8imports.gi.B;\xe2\x80\xa9imports.gi.C;"
     "\xef\xbb\xbfimports.gi.D;// c\xe2\x80\xa8imports.gi.E;\n",
     "A B C D E"},
    // The ends of the range of spaces U+2000 to U+200A, between imports and its dot.
    {"js_spaces_of_the_general_punctuation_block", js,
     "imports\xe2\x80\x80.gi.A;\nimports\xe2\x80\x8a.gi.B;\n", "A B"},
    {"js_non_ascii_names_and_ideographic_space", js,
     "x\xc3\xa9imports.gi.No = 1;\xe3\x80\x80imports.gi.A;\n", "A"},
    {"js_html_close_after_a_comment_on_one_line", js, "x /* c */ --> 0; const A = imports.gi.A;\n",
     "A"},
    {"js_checked_statement_at_the_end_of_the_input", js,
     "if (pkg.checkSymbol('Mal')) Mal = imports.gi.Mal", "?Mal"},
    {"js_division_after_a_call_in_a_condition", js,
     "if (f(x) / 2 + '/') { const A = imports.gi.A; }\n", "A"},
    {"js_regex_with_class", js, "const r = /[/']/;\nconst A = imports.gi.A;\n", "A"},
    {"js_html_comments", js,
     "<!-- const No = imports.gi.No;\n  --> const Never = imports.gi.Never;\n"
     "x-->0; const A = imports.gi.A;\n",
     "A"},
    {"js_comments_and_strings", js,
     "// imports.gi.No\n/* imports.gi.No2 */ const s = 'imports.gi.No3';\n"
     "const t = `${'gi://No4'} imports.gi.No5 ${`n ${x}`}`;\nconst A = imports.gi.A;\n",
     "A"},
    {"js_crlf_and_cr", js, "// c\r\nconst A = imports.gi.A;\r// d\rconst B = imports.gi.B;\r",
     "A B"},
    // JavaScript readings go on past a token that does not end.
    {"js_string_without_end", js, "const s = 'open\nconst A = imports.gi.A;\n", "A",
     "a string that does not end:1:2"},
    {"js_regex_without_end", js, "x = /open\nconst A = imports.gi.A;\n", "A",
     "a regular expression that does not end:1:2"},
    {"js_comment_without_end", js, "const A = imports.gi.A; /* open\nconst B = imports.gi.B;\n",
     "A B", "a comment that does not end:1:2"},
    {"js_template_without_end", js, "const t = `open\nconst A = imports.gi.A;\n", "A",
     "a template literal that does not end:1:2"},
    // Nesting that no interpreter loads stops the reading, which would grow with it.
    {"js_brackets_nested_too_deep", js,
     "const A = imports.gi.A;\n" + std::string(100001, '[') + "\nconst B = imports.gi.B;\n", "A",
     "code nested too deep:2:0"},
    {"js_templates_nested_too_deep", js, "const A = imports.gi.A;\n" + repeated("`${", 50001), "A",
     "code nested too deep:2:0"},
    // Bytes that are no UTF-8 but decode as U+2029, and an overlong U+2028: part of
    // a name, and the reading goes on past them.
    {"js_bytes_that_decode_as_a_paragraph_break", js, "x = \xe2@i; const A = imports.gi.A;\n", "A"},
    {"js_overlong_line_separator", js, "x = \xf0\x82\x80\xa8; const A = imports.gi.A;\n", "A"},
};

// Reads the rows one at a time, as programs with no other files around them, and compares two
// texts for each: the needs found and the trouble met. Both checks are EXPECTs, so a wrong row is
// reported and the loop carries on with the next.
TEST(ProgramNeeds, AsThePackageMustShipThem)
{
    for (const snippet &s : snippets) {
        SCOPED_TRACE(s.name);
        // One reading serves both checks, so the needs and the trouble compared come from the same
        // pass over the source.
        const program_reading reading = read_program(s.source, s.language);
        // The source is added to the message because the row's name does not show what the helpers
        // built from it. A failure in a row with a very long input prints that input whole: the
        // patterns made of repeated "$," run to more than half a million bytes.
        EXPECT_EQ(rendered_needs(reading), s.needs) << s.source;
        // A reading without trouble becomes the empty text, whatever its two line numbers hold.
        // Otherwise the three parts are joined by colons, so that one comparison covers what
        // broke, where it broke and where reading resumed: "a string that does not end", 4 and 5
        // give "a string that does not end:4:5".
        const std::string trouble =
            reading.trouble.empty() ? ""
                                    : reading.trouble + ":" + std::to_string(reading.trouble_line) +
                                          ":" + std::to_string(reading.resumed_line);
        // Checked for the rows that expect no trouble as well. A reader that still finds the right
        // needs but complains about a well-formed string or regular expression fails here and
        // nowhere else.
        EXPECT_EQ(trouble, s.trouble);
    }
}

// A string's text is passed in pieces of 16 bytes: what ends it, escapes in it or
// opens a field in it is met at every offset of a piece.
TEST(ProgramNeeds, StringStopsAtEveryOffset)
{
    // What ends or interrupts a run of plain letters in a string. The source is joined from the
    // opening, the filler, the stop and then a require_version call, so the stop has to leave the
    // reader outside the string, with the call next to be read.
    struct stop_case {
        const char *name;
        // The opening quote with its prefix. The f in "f'" matters: without it the '{' of the
        // field row would be plain text, and the single quote between the double ones would close
        // the string.
        const char *opening;
        const char *stop; // after the opening and the filler
        // Empty where the stop closes the string. The two rows that break the line expect 2, the
        // line on which s is assigned, and 3, the line that the call then stands on.
        const char *trouble;
    };
    // The escapes are the subtle rows. In escaped_quote the stop is a backslash, the quote that it
    // escapes and the quote that closes. Were the escape missed, the string would close one quote
    // early, and the next quote would open a second string that runs to the quote before A and
    // swallows the call's name. In escaped_backslash the second backslash must not escape the
    // quote after it, or the string would run on to the end of the line.
    const stop_case cases[] = {
        {"closing_quote", "'", "'; ", ""},
        {"closing_double_quote", "\"", "\"; ", ""},
        {"escaped_quote", "'", "\\''; ", ""},
        {"escaped_backslash", "\"", "\\\\\"; ", ""},
        {"field", "f'", "{\"'\"}'; ", ""},
        {"line_end", "'", "\n", "a string that does not end:2:3"},
        {"carriage_return", "'", "\r", "a string that does not end:2:3"},
    };
    for (const stop_case &c : cases) {
        // Lengths 0 to 39 move the stop along by one byte at a time. As 40 is two pieces of 16 and
        // 8 more, the stop meets each of the 16 offsets at least twice, wherever in the source the
        // pieces are counted from, and strings shorter than one piece are covered too.
        for (std::size_t filler = 0; filler < 40; ++filler) {
            // Gives names such as "field after 15", so that a failure shows at once whether it is
            // tied to the edge of a piece or occurs at other lengths as well.
            SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(filler));
            const std::string source = "import gi\ns = " + std::string(c.opening) +
                                       std::string(filler, 'a') + c.stop +
                                       "gi.require_version('A', '1')\n";
            const program_reading reading = read_program(source, py);
            // The same text is expected from all seven rows: the need must be found after a closed
            // string and also after one that a line end broke off. If the stop were passed over,
            // the call's name would become part of the string and the need would be lost.
            EXPECT_EQ(rendered_needs(reading), "A=1");
            // Built as in the test of the table. The filler adds letters but no line breaks, so
            // the line numbers stay the same for the 40 lengths and one expected text per row is
            // enough.
            const std::string trouble = reading.trouble.empty()
                                            ? ""
                                            : reading.trouble + ":" +
                                                  std::to_string(reading.trouble_line) + ":" +
                                                  std::to_string(reading.resumed_line);
            // Needed beside the check of the needs, as the call is found in the rows with trouble
            // and without: only this tells a string that was closed from one that was cut at the
            // line's end.
            EXPECT_EQ(trouble, c.trouble);
        }
    }
}

// Each JavaScript keyword, in a line whose reading turns on it: read as a plain
// name, the '/' after it would be a division and the rest of the line a string
// that hides the need. (var and const read as names do.)
TEST(ProgramNeeds, EachKeywordDecidesWhatASlashIs)
{
    // Keywords that share their surroundings and their outcome. The loops below build one source
    // for each word, so another word with the same reading only has to join a list, while one
    // whose '/' reads differently needs a row of its own.
    struct keyword_case {
        std::vector<const char *> words;
        // Empty except for function, where "x = " puts the keyword into an expression. At the
        // start of a statement the word would begin a declaration instead, and after the body of a
        // declaration a '/' starts a regular expression.
        const char *before; // the text before the keyword, and after it
        // Brings the reader from the keyword to the point where the '/' is decided: a space where
        // an operand may follow at once, " (x) " for a head in parentheses, " {} " for a block,
        // and a name with a body for class.
        const char *after;
        // "A" where the '/' must start a regular expression, and empty where it must divide, which
        // hides the load.
        const char *needs;
    };
    // The rows test how the tokens are read, not whether the line would run: "this {} /'/" and a
    // case outside a switch are no valid JavaScript, yet the '/' in them has one expected reading.
    // After return an operand must follow, so the '/' opens a regular expression. After "if (x) "
    // the parentheses close a head and not a value, so a new statement starts there, and again the
    // '/' opens one.
    const keyword_case cases[] = {
        {{"case", "default", "do", "throw", "new", "extends", "in", "instanceof", "typeof", "void",
          "delete", "return", "else"},
         "",
         " ",
         "A"},
        {{"if", "for", "while", "with"}, "", " (x) ", "A"},
        {{"try", "finally", "break", "continue", "debugger", "switch", "this", "super", "export",
          "import", "null", "true", "false", "catch"},
         "",
         " {} ",
         "A"},
        {{"class"}, "", " C {} ", "A"},
        // A function expression's body ends an expression: a division follows.
        {{"function"}, "x = ", " () {} ", ""},
    };
    for (const keyword_case &c : cases) {
        for (const char *word : c.words) {
            // The word alone identifies the failing case, as no word stands in two of the lists.
            SCOPED_TRACE(word);
            // For return the line is: return /'/.test(y); const A = imports.gi.A; // ' and a line
            // feed. As a regular expression, /'/ ends before .test, the load of A is code and the
            // last quote lies in a comment. As a division, the first quote opens a string that
            // runs to the last quote and covers the load. The last quote thus closes that string,
            // so the two readings differ in their needs and not in an unfinished string.
            const std::string source = std::string(c.before) + word + c.after +
                                       "/'/.test(y); const A = imports.gi.A; // '\n";
            // Only the needs are compared, as they alone tell the two readings of the '/' apart.
            // The message adds the source, which shows the text that was set around the word.
            EXPECT_EQ(rendered_needs(read_program(source, js)), c.needs) << source;
        }
    }
}

// After a '.', a keyword is a property's name: a '/' after it divides, and
// function and class open no body that would make the next '{' a block.
TEST(ProgramNeeds, KeywordAfterADotIsAPropertyName)
{
    // The 33 words of the test above, and var and const, which that test leaves out. After a dot
    // they all have the same expected result, so a flat list without rows is enough.
    const char *keywords[] = {"if",      "do",       "in",       "for",      "var",       "new",
                              "try",     "else",     "with",     "case",     "void",      "this",
                              "null",    "true",     "class",    "catch",    "while",     "const",
                              "throw",   "break",    "super",    "false",    "return",    "typeof",
                              "delete",  "switch",   "export",   "import",   "default",   "extends",
                              "finally", "function", "continue", "debugger", "instanceof"};
    for (const char *word : keywords) {
        SCOPED_TRACE(word);
        // The first text puts the '/' right after the property. The second ends that statement and
        // puts the '/' after an object literal, in "y = {} ", where it divides as well. It catches
        // a reader that takes a.function or a.class for the keyword and is still waiting for a
        // body when it meets the braces of y.
        for (const std::string &after : {std::string(" "), std::string("; y = {} ")}) {
            // For if and the first text the line is: x = a.if /'/.test(z); const A = imports.gi.A;
            // // ' and a line feed. The '/' divides, so the quote after it opens a string that
            // ends at the last quote of the line, with the load inside it.
            const std::string source = std::string("x = a.") + word + after +
                                       "/'/.test(z); const A = imports.gi.A; // '\n";
            // No need is the right answer here: finding A would show that the '/' had been read as
            // the start of a regular expression. The source in the message tells which of the two
            // texts failed, since the trace holds the word alone.
            EXPECT_EQ(rendered_needs(read_program(source, js)), "") << source;
        }
    }
}

// Where each need was met: the line that states its version, if one does.
TEST(ProgramNeeds, TellsTheLineAndForm)
{
    const program_reading reading =
        read_program("\n\nfrom gi.repository import Gtk\ngi.require_version('Gtk', '3.0')\n"
                     "import gi.repository.Pango\n",
                     py);
    // An ASSERT and not an EXPECT, because the checks below index needs[0] and needs[1] and would
    // read past the end if fewer needs were found.
    ASSERT_EQ(reading.needs.size(), 2u);
    // A need is told at its load, and the line that gave its version beside it.
    EXPECT_EQ(reading.needs[0].line, 3);
    // STREQ compares the characters. EXPECT_EQ on two C strings would compare their addresses,
    // which need not be equal for equal texts.
    EXPECT_STREQ(reading.needs[0].form, "from gi.repository import");
    // The version is taken from a line below the load, and the need keeps both places apart: 3 for
    // the load and 4 for the version.
    EXPECT_EQ(reading.needs[0].version_line, 4);
    // Both needs are required and come in the order in which the source loads them, so Pango is
    // the second.
    EXPECT_EQ(reading.needs[1].line, 5);
    // The form is a fixed pattern with NS in the namespace's place, not a copy of the source line,
    // so Pango does not appear in it.
    EXPECT_STREQ(reading.needs[1].form, "import gi.repository.NS");
    // Lines count from 1, so 0 can stand for "no line": the source states no version for Pango.
    EXPECT_EQ(reading.needs[1].version_line, 0);
    // A source that must give exactly one need, with the places and the form that it must be told
    // with. What the need's choices are is not compared here; the table above covers that.
    struct told_case {
        const char *name;
        std::string source;
        // The line of the load where the source has one. For a version stated alone it is the line
        // of the require_version call, as nothing else brings the need in.
        int line;
        const char *form;
        // The line that gave a load its version. It is 0 for a version stated alone, because the
        // need's own line already points at that call and there is no second place to tell.
        int version_line;
    };
    const told_case cases[] = {
        {"version_before_the_load",
         "gi.require_version('Nemo', '3.0')\nx = 1\nfrom gi.repository import Nemo\n", 3,
         "from gi.repository import", 1},
        {"version_alone", "gi.require_version('Nemo', '3.0')\n", 1, "gi.require_version", 0},
        {"optional_version_and_load",
         "try:\n    gi.require_version('Nemo', '3.0')\n    from gi.repository import Nemo\n"
         "except ValueError:\n    pass\n",
         3, "from gi.repository import", 2},
    };
    for (const told_case &c : cases) {
        SCOPED_TRACE(c.name);
        const program_reading told = read_program(c.source, py);
        // Guards the indexing below. A failed ASSERT returns from the whole test, so the rows
        // after one with a wrong number of needs are not run.
        ASSERT_EQ(told.needs.size(), 1u);
        EXPECT_EQ(told.needs[0].line, c.line);
        // Shows which of two statements the need is told by: where version and load both occur,
        // the form is the load's, and gi.require_version appears only where the version stands
        // alone.
        EXPECT_STREQ(told.needs[0].form, c.form);
        EXPECT_EQ(told.needs[0].version_line, c.version_line);
    }
}

// A comment's line breaks count: the need after it is on its line.
TEST(ProgramNeeds, LinesAfterABlockComment)
{
    const program_reading reading =
        read_program("/* one\ntwo\nthree */\nconst {Gtk} = imports.gi;\n", js);
    // The check below reads needs[0], which an empty list does not have.
    ASSERT_EQ(reading.needs.size(), 1u);
    EXPECT_EQ(reading.needs[0].line, 4);
}

// Checks how a file's language is told: by the ending of its path, or by the interpreter named on
// a #! line at its head. program_language_of returns whether the file is a program at all and
// hands back the language through its last argument.
TEST(ProgramNeeds, LanguageByNameOrFirstLine)
{
    struct language_case {
        const char *path;
        // The start of the file's text; program_events passes the first 256 bytes. It may be
        // empty, and it may end without a line break, so a #! line can be the whole of it.
        const char *head;
        // The expected return value. Where it is false, the test makes no claim about the language
        // handed back.
        bool program;
        // Compared only where program is true. The other rows still have to give a value, because
        // it also chooses what the variable in the loop starts with.
        program_language language;
    };
    // The rows with a path ending have an empty head, so the ending alone must decide. With "env
    // -S gjs -m" the interpreter is the word after env and its option. The four rows that are no
    // programs mark the limits: python on the second line does not count, nor does a longer name
    // that ends in python, nor Python code without a #! line, nor the ending .pyc, which merely
    // begins like .py.
    const language_case cases[] = {
        {"a.py", "", true, py},
        {"a.pyw", "", true, py},
        {"a.js", "", true, js},
        {"a.mjs", "", true, js},
        {"app", "#!/usr/bin/python3\nimport gi", true, py},
        {"app", "#!/usr/bin/env python3", true, py},
        {"app", "#!/usr/bin/env -S gjs -m\n", true, js},
        {"app", "#!/usr/bin/gjs", true, js},
        {"app", "#!/bin/sh\n# python", false, py},
        {"app", "#!/usr/bin/mypython", false, py},
        {"app", "import gi", false, py},
        {"a.pyc", "", false, py},
    };
    for (const language_case &c : cases) {
        // These rows carry no name, so the path and the head together identify a failure; five of
        // them are not told apart by the path "app" alone.
        SCOPED_TRACE(std::string(c.path) + " " + c.head);
        // Starts as the other language, so that a call which returns true without setting its
        // argument fails the comparison below instead of passing by chance.
        program_language language = c.language == py ? js : py;
        EXPECT_EQ(program_language_of(c.path, c.head, language), c.program);
        // For a file that is no program, the content of the argument is left open, so it is not
        // compared there.
        if (c.program) {
            EXPECT_EQ(language, c.language);
        }
    }
}

// A run of several files: what each file needs, "file: needs" joined by " ; ".
struct run_case {
    const char *name;
    // Read together as one run. Their order is also the order of the files in the expected text,
    // so a file that is moved or added in a row has to be moved or added there too.
    std::vector<program_source> files;
    std::vector<std::string> plugins;
    // A file without needs still shows its name, a colon and a space, and the separator then adds
    // a space of its own. Hence the two spaces in "/app/main.py:  ; /app/foo.py: Foo".
    std::string needs;
};

// Reads the files as one run and renders the result as a single line of text, so that one
// comparison covers the whole run, including the loaders that must have no needs themselves.
std::string render_run(const std::vector<program_source> &files,
                       const std::vector<std::string> &plugins)
{
    // The files go in together because whether a module's needs are optional depends on how the
    // others load it. Read one by one, a module would look like one that no file loads, and its
    // needs would stay required.
    const std::vector<program_reading> readings = read_programs(files, plugins);
    std::string out;
    // Takes readings[k] as the reading of files[k], so it counts on one reading per file, in the
    // order given. The separator is put before a file and not after it, and so is left out for the
    // first.
    for (std::size_t k = 0; k < files.size(); ++k)
        out += (k > 0 ? " ; " : "") + files[k].name + ": " + rendered_needs(readings[k]);
    return out;
}

// Makes one file of a run. The text is a string_view and must outlive the reading: literals do,
// and the two sources that are built at run time, long_path_loader and loader, are named strings
// that live longer than the calls that read them.
program_source file(const std::string &path, program_language language, std::string_view text)
{
    // The path fills both of the first two members, so the name that render_run prints is the full
    // path.
    return {path, path, language, text};
}

// A module's needs are optional where every load of it in the run goes on
// without it; a plugin's, where its path matches --plugins.
TEST(ProgramNeeds, AcrossTheFilesOfARun)
{
    // Spells imports.m.m and so on, with m a thousand times and then deep, in a try that goes on.
    // The file that it must lead to is built in its row from the same count, "m/" a thousand times
    // and then deep.js, so the two numbers have to change together.
    const std::string long_path_loader =
        "try { imports." + repeated("m.", 1000) + "deep; } catch (e) {}\n";
    // In the rows with a loader and a module, what the loader does on a failure decides. Take the
    // chain of relative imports: __init__.py loads ui in a try that goes on, and ui loads
    // widgets/tray with no try. A failure in tray passes through ui to that handler, so
    // AppIndicator3 is optional although tray itself guards nothing. A plain load beside a guarded
    // one makes the need required, in either order, but a plain load under TYPE_CHECKING does not
    // count.
    const run_case cases[] = {
        {"module_loaded_in_a_try",
         {file("/app/main.py", py,
               "try:\n    from app.backends import foo\nexcept ImportError:\n    foo = None\n"),
          file("/app/app/backends/foo.py", py, "from gi.repository import Foo\n")},
         {},
         "/app/main.py:  ; /app/app/backends/foo.py: ?Foo"},
        {"module_also_loaded_outside_a_try",
         {file("/app/main.py", py,
               "try:\n    import app.foo\nexcept ImportError:\n    pass\nimport app.foo\n"),
          file("/app/app/foo.py", py, "from gi.repository import Foo\n")},
         {},
         "/app/main.py:  ; /app/app/foo.py: Foo"},
        {"outside_a_try_first", // the decisive load comes first
         {file("/app/main.py", py,
               "import app.foo\ntry:\n    import app.foo\nexcept ImportError:\n    pass\n"),
          file("/app/app/foo.py", py, "from gi.repository import Foo\n")},
         {},
         "/app/main.py:  ; /app/app/foo.py: Foo"},
        {"loader_that_takes_another_error",
         {file("/app/main.py", py, "try:\n    import foo\nexcept ValueError:\n    pass\n"),
          file("/app/foo.py", py, "from gi.repository import Foo\n")},
         {},
         "/app/main.py:  ; /app/foo.py: Foo"},
        {"require_version_fails_with_value_error", // the loader takes ImportError only
         {file("/app/main.py", py, "try:\n    import foo\nexcept ImportError:\n    pass\n"),
          file("/app/foo.py", py,
               "import gi\ngi.require_version('Foo', '1')\nfrom gi.repository import Foo\n")},
         {},
         "/app/main.py:  ; /app/foo.py: Foo=1"},
        {"module_raises_its_own_subclass_of_import_error",
         {file("/app/main.py", py,
               "for name in names:\n    try:\n        from backends import foo\n"
               "    except ImportError:\n        continue\n"),
          file("/app/errors.py", py, "class BackendMissing(ImportError):\n    pass\n"),
          file("/app/backends/foo.py", py,
               "try:\n    from gi.repository import Foo\nexcept (ImportError, ValueError):\n"
               "    raise BackendMissing('foo')\n")},
         {},
         "/app/main.py:  ; /app/errors.py:  ; /app/backends/foo.py: ?Foo"},
        {"relative_import_and_a_chain_of_modules",
         {file("/app/pkg/__init__.py", py,
               "try:\n    from . import ui\nexcept ImportError:\n    ui = None\n"),
          file("/app/pkg/ui.py", py, "from .widgets import tray\n"),
          file("/app/pkg/widgets/tray.py", py, "from gi.repository import AppIndicator3\n")},
         {},
         "/app/pkg/__init__.py:  ; /app/pkg/ui.py:  ; /app/pkg/widgets/tray.py: ?AppIndicator3"},
        // A load in a function fails where the function is called.
        {"a_call_whose_handler_exits",
         {file("/app/main.py", py, "try:\n    import m\nexcept ImportError:\n    pass\n"),
          file("/app/m.py", py,
               "def load():\n    from gi.repository import Foo\n"
               "try:\n    load()\nexcept ImportError:\n    sys.exit(1)\n")},
         {},
         "/app/main.py:  ; /app/m.py: Foo"},
        {"a_call_outside_any_try",
         {file("/app/main.py", py, "try:\n    import m\nexcept ImportError:\n    pass\n"),
          file("/app/m.py", py, "def load():\n    from gi.repository import Foo\nload()\n")},
         {},
         "/app/main.py:  ; /app/m.py: ?Foo"},
        {"a_call_whose_handler_raises_another_class",
         {file("/app/main.py", py, "try:\n    import m\nexcept ImportError:\n    pass\n"),
          file("/app/m.py", py,
               "def load():\n    from gi.repository import Foo\n"
               "try:\n    load()\nexcept ImportError:\n    raise RuntimeError()\n")},
         {},
         "/app/main.py:  ; /app/m.py: Foo"},
        // A call that exits decides, before or after one that lets the failure out.
        {"a_call_that_exits_then_one_outside_any_try",
         {file("/app/main.py", py, "try:\n    import m\nexcept ImportError:\n    pass\n"),
          file("/app/m.py", py,
               "def load():\n    from gi.repository import Foo\n"
               "try:\n    load()\nexcept ImportError:\n    sys.exit(1)\nload()\n")},
         {},
         "/app/main.py:  ; /app/m.py: Foo"},
        {"a_call_outside_any_try_then_one_that_exits",
         {file("/app/main.py", py, "try:\n    import m\nexcept ImportError:\n    pass\n"),
          file("/app/m.py", py,
               "def load():\n    from gi.repository import Foo\n"
               "load()\ntry:\n    load()\nexcept ImportError:\n    sys.exit(1)\n")},
         {},
         "/app/main.py:  ; /app/m.py: Foo"},
        // Read in full as a loader of another file, a file that never names gi
        // still follows what it binds import_module to.
        {"import_module_bound_in_a_loader_read_in_full",
         {file("/app/main.py", py,
               "from importlib import import_module as im\nimport helper\ntry:\n"
               "    im('tray')\nexcept ImportError:\n    pass\n"),
          file("/app/helper.py", py, "from gi.repository import GLib\n"),
          file("/app/tray.py", py, "from gi.repository import Tray\n")},
         {},
         "/app/main.py:  ; /app/helper.py: GLib ; /app/tray.py: ?Tray"},
        {"module_that_no_file_loads",
         {file("/app/main.py", py, "import os\n"),
          file("/app/foo.py", py, "from gi.repository import Foo\n")},
         {},
         "/app/main.py:  ; /app/foo.py: Foo"},
        {"loaded_by_import_module",
         {file("/app/main.py", py,
               "import importlib\ntry:\n    importlib.import_module('plugins.tray')\n"
               "except Exception:\n    pass\n"),
          file("/app/plugins/tray.py", py, "import gi.repository.Tray\n")},
         {},
         "/app/main.py:  ; /app/plugins/tray.py: ?Tray"},
        {"gjs_module_in_a_try",
         {file("/app/main.js", js,
               "let Tray = null;\ntry { Tray = imports.ui.tray; } catch (e) {}\n"),
          file("/app/ui/tray.js", js, "const {AppIndicator3} = imports.gi;\n")},
         {},
         "/app/main.js:  ; /app/ui/tray.js: ?AppIndicator3"},
        // A versions line gives the module's version, never its status.
        {"gjs_module_with_a_versions_line_in_a_try",
         {file("/app/main.js", js,
               "let Atspi = null;\ntry { Atspi = imports.ui.atspi; } catch (e) { log(e); }\n"),
          file("/app/ui/atspi.js", js,
               "imports.gi.versions.Atspi = '2.0';\nconst {Atspi} = imports.gi;\n")},
         {},
         "/app/main.js:  ; /app/ui/atspi.js: ?Atspi=2.0"},
        // An absolute import from a file in another directory, read in part.
        {"absolute_import_from_another_directory",
         {file("/app/bin/main.py", py, "try:\n    import app.foo\nexcept ImportError:\n    pass\n"),
          file("/app/app/foo.py", py, "from gi.repository import Foo\n")},
         {},
         "/app/bin/main.py:  ; /app/app/foo.py: ?Foo"},
        // imports.package and imports.searchPath are gjs's own, no modules of the run.
        {"gjs_package_and_search_path",
         {file("/app/main.js", js,
               "try { imports.package.init({}); imports.searchPath.unshift('.'); } "
               "catch (e) {}\n"),
          file("/app/package.js", js, "const {Pkg} = imports.gi;\n"),
          file("/app/searchPath.js", js, "const {Sp} = imports.gi;\n")},
         {},
         "/app/main.js:  ; /app/package.js: Pkg ; /app/searchPath.js: Sp"},
        // A path of a thousand names crosses the tokens that the reader holds ahead.
        {"gjs_module_by_a_long_path",
         {file("/app/main.js", js, long_path_loader),
          file("/app/" + repeated("m/", 1000) + "deep.js", js, "const {Deep} = imports.gi;\n")},
         {},
         "/app/main.js:  ; /app/" + repeated("m/", 1000) + "deep.js: ?Deep"},
        // imports.ui.tray is ui/tray.js where the run has it, before ui.js.
        {"gjs_module_by_its_longest_path",
         {file("/app/main.js", js,
               "let Tray = null;\ntry { Tray = imports.ui.tray; } catch (e) {}\n"),
          file("/app/ui.js", js, "const {Ui} = imports.gi;\n"),
          file("/app/ui/tray.js", js, "const {AppIndicator3} = imports.gi;\n")},
         {},
         "/app/main.js:  ; /app/ui.js: Ui ; /app/ui/tray.js: ?AppIndicator3"},
        {"gjs_dynamic_import_in_a_try",
         {file("/app/main.js", js, "try { await import('./tray.js'); } catch (e) { log(e); }\n"),
          file("/app/tray.js", js, "import Tray from 'gi://Tray';\n")},
         {},
         "/app/main.js:  ; /app/tray.js: ?Tray"},
        {"files_read_in_part_cut_after_their_first_tokens",
         {file("/app/a.py", py, "from .x"), file("/app/b.py", py, "from"),
          file("/app/c.py", py, "class X"), file("/app/d.py", py, "import gi.repository.D")},
         {},
         "/app/a.py:  ; /app/b.py:  ; /app/c.py:  ; /app/d.py: D"},
        {"load_in_a_body_that_never_runs",
         {file("/app/main.py", py,
               "if TYPE_CHECKING:\n    import foo\ntry:\n    import foo\nexcept ImportError:\n"
               "    pass\n"),
          file("/app/foo.py", py, "from gi.repository import Foo\n")},
         {},
         "/app/main.py:  ; /app/foo.py: ?Foo"},
        {"optional_load_without_a_version_takes_the_runs", // the program loaded it first
         {file("/app/main.py", py,
               "import gi\ngi.require_version('Gtk', '3.0')\nfrom gi.repository import Gtk\n"),
          file("/app/spell.py", py,
               "try:\n    from gi.repository import Gtk\nexcept ImportError:\n    pass\n")},
         {},
         "/app/main.py: Gtk=3.0 ; /app/spell.py: ?Gtk=3.0"},
        {"plugins_by_pattern",
         {file("/app/main.py", py, "from gi.repository import Gtk\n"),
          file("/usr/lib/app/plugins/p.py", py, "from gi.repository import Vte\n")},
         {"*/plugins/*"},
         "/app/main.py: Gtk ; /usr/lib/app/plugins/p.py: ?Vte"},
        {"plugins_pattern_that_matches_nothing",
         {file("/usr/lib/app/plugins/p.py", py, "from gi.repository import Vte\n")},
         {"*/plug/*", "*.js"},
         "/usr/lib/app/plugins/p.py: Vte"},
    };
    for (const run_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The run is compared as one text, so a need that is told for the wrong file fails just as
        // one that is lost or marked wrongly.
        EXPECT_EQ(render_run(c.files, c.plugins), c.needs);
    }
}

// A file that never names gi is first read only for its imports and classes,
// passing over the rest of its lines: what stands before an import must end
// where the lexer ends it, or the import is lost (or a string's import found).
// Each row's import is in a try that goes on; the file ends with a docstring,
// so that a string opened by mistake runs over the import.
TEST(ProgramNeeds, LoadersAreReadToTheirImports)
{
    // A beginning for main.py and what it does to the import after it. Rows that expect ?Foo must
    // leave the import to be read as code; rows that expect Foo put it inside a string or an open
    // bracket, where it is no import.
    struct before_case {
        const char *name;
        // Goes at the very top of the file. It ends in a line feed, so that the try after it
        // starts a line.
        const char *before;
        // ?Foo shows that the guarded import was found. Foo shows that it was not: no file then
        // loads the module, and its need stays required.
        const char *needs; // of the module
    };
    // In name_ending_in_f the f is part of a name, so '{' is a whole string, the next two quotes
    // are an empty one, a is a name, and the three quotes after it open a string that runs over
    // the try until the docstring's first quotes close it. The import is lost. With a real f
    // prefix, '''a''' is a string inside the field, the quote after '}' ends the f-string, and the
    // import is found.
    const before_case cases[] = {
        {"fstring_holding_its_own_quote", "x = f'{'''a'''}'\n", "?Foo"},
        {"fstring_prefix_after_a_dot", "x = y.f'{'''a'''}'\n", "?Foo"},
        {"number_before_the_quote", "x = 1.f'{'''a'''}'\n", "Foo"},
        {"name_ending_in_f", "x = elf'{'''a'''}'\n", "Foo"},
        {"escaped_quote", "x = '\\'''' + 'b'\n", "?Foo"},
        {"quotes_in_a_comment", "x = 1  # it's '''\n", "?Foo"},
        {"brackets_over_lines", "x = {'a': [3,\n     4]}, (5)\n", "?Foo"},
        {"joined_line", "x = 1 + \\\n    2\n", "?Foo"},
        {"import_in_a_string", "'''\n", "Foo"},
        {"import_in_brackets", "x = [\n", "Foo"},
    };
    for (const before_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing in this text names gi, neither the rows' beginnings nor app.foo, which is a
        // module of the run. That keeps main.py on the reading that looks for imports and classes;
        // a gi import added here would have the file read in full, and the rows would no longer
        // test what they are for.
        const std::string loader = std::string(c.before) +
                                   "try:\n    import app.foo\nexcept ImportError:\n    pass\n"
                                   "'''The end.'''\n";
        // foo.py loads Foo with no handler of its own, so the '?' can come from main.py alone.
        // main.py has no needs, which gives the two spaces after its colon.
        EXPECT_EQ(render_run({file("/app/main.py", py, loader),
                              file("/app/app/foo.py", py, "from gi.repository import Foo\n")},
                             {}),
                  std::string("/app/main.py:  ; /app/app/foo.py: ") + c.needs);
    }
}

// -v tells the rule that decided each need.
TEST(ProgramNeeds, TellsTheRuleThatDecided)
{
    const std::vector<program_source> files{
        file("/app/main.py", py,
             "import gi\ntry:\n    import foo\nexcept ImportError:\n    pass\n"
             "try:\n    from gi.repository import Opt\nexcept ImportError:\n    pass\n"),
        file("/app/foo.py", py, "from gi.repository import Foo\n"),
        file("/app/checked.js", js, "if (pkg.checkSymbol('Mal'))\n    Mal = imports.gi.Mal;\n"),
        file("/app/plugins/p.py", py, "from gi.repository import Vte\nimport gi.repository.Gtk\n"),
        file("/app/guarded.py", py,
             "import gi, contextlib\nif R.get_default().enumerate_versions('Osm'):\n"
             "    from gi.repository import Osm\n"
             "with contextlib.suppress(ImportError):\n    from gi.repository import Quiet\n"),
        file("/app/fallback.py", py,
             "import gi\ntry:\n    gi.require_version('Ayatana', '1')\nexcept ValueError:\n"
             "    gi.require_version('Other', '1')\n    from gi.repository import Extra\n"
             "    try:\n        from gi.repository import Own\n    except ImportError:\n"
             "        pass\n"),
        file("/app/branches.py", py,
             "import gi\nif legacy:\n    gi.require_version('Gtk', '2.0')\nelse:\n"
             "    gi.require_version('Gtk', '3.0')\n"),
    };
    // The pattern matches p.py and no other path of the run. p.py loads Gtk without a version, and
    // the versions that the run states for Gtk are the two in branches.py, 2.0 and 3.0. Its need
    // therefore has two choices, and is told as Gtk|Gtk.
    const std::vector<program_reading> readings = read_programs(files, {"/app/plugins/*"});
    // Collects one line for each need, file by file in the order of the run and, within a file, in
    // the order in which the reading lists them.
    std::string told;
    for (const program_reading &reading : readings) {
        // Prints the names of the first two choices without their versions, so two versions of one
        // namespace show as Gtk|Gtk, and a third choice would not show. choices[0] is read without
        // a check, which counts on a need having at least one choice.
        for (const program_need &need : reading.needs)
            told += need.choices[0].name +
                    (need.choices.size() > 1 ? "|" + need.choices[1].name : "") + ": " +
                    reason_text(need) + "\n";
    }
    // Comparing the whole text at once also fixes the number and the order of the needs. Extra and
    // Own stand in the same handler but have different reasons: Extra is loaded only where the
    // fallback is taken, while Own has a handler of its own that goes on. A required need can have
    // a reason to tell as well, as the last line shows for the two branches.
    EXPECT_EQ(told, "Opt: optional: the handler at line 8 goes on\n"
                    "Foo: optional: loaded at /app/main.py:3 in a try that goes on\n"
                    "Mal: optional: checkSymbol at line 1\n"
                    "Vte: optional: --plugins\nGtk|Gtk: optional: --plugins\n"
                    "Osm: optional: enumerate_versions at line 2\n"
                    "Quiet: optional: contextlib.suppress at line 4\n"
                    "Ayatana|Other: required\nExtra: optional: loaded only by the fallback at "
                    "line 4\nOwn: optional: the handler at line 9 goes on\n"
                    "Gtk|Gtk: required: a version for each branch of the if at line 2, whose "
                    "condition is not decided\n");
    // A file read by itself, with no run around it and no handler: no place in the source decided
    // anything, so the reason is the bare word, with nothing after it.
    const program_reading required = read_program("from gi.repository import Gtk\n", py);
    // at(0) throws if no need was found, which fails the test, whereas [0] would read past the end
    // of an empty list.
    EXPECT_EQ(reason_text(required.needs.at(0)), "required");
}

} // namespace

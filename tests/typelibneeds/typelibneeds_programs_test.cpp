// typelibneeds over Python and JavaScript programs and the bundles that carry them.
#include "run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The fixtures' versioned needs find typelibs of no dependencies first, whatever the
// machine has installed: their unversioned needs stay so on every machine.
const bool shadow_search_path = setenv("GI_TYPELIB_PATH", SHADOW_TYPELIB_DIR, 1) == 0;

// Python and JavaScript programs, read as their languages read them: needs in
// every form, none from comments, strings, templates or regular expressions; those
// that a try takes the failure of are recommended, not required.
TEST(TypelibneedsPrograms, ReadsNeedsAsTheLanguagesDo)
{
    const std::string goes_on = "typelibneeds: unterminated.py:2: a string that does not end; "
                                "reading goes on at line 3\n";
    const cli_case cases[] = {
        {"python_forms",
         {"--requires", "plain.py"},
         "",
         "typelib(Gtk) = 3.0\ntypelib(Prefixed) = 1.0\ntypelib(Soup) = 2.4\ntypelib(GLib)\n"
         "typelib(Gio)\ntypelib(Pango)\ntypelib(GObject)\ntypelib(Gdk)\ntypelib(Gsk)\n"
         "typelib(Under_Score)\n",
         "",
         0},
        {"python_traps", {"--requires", "traps.py"}, "", "typelib(Real)\n", "", 0},
        {"python_required_where_no_handler_takes_the_failure",
         {"--requires", "optional.py"},
         "",
         "(typelib(Gtk) = 4.0 or typelib(Gtk) = 3.0)\ntypelib(Notify) = 0.7\ntypelib(Handy)\n",
         "",
         0},
        {"python_recommended_where_a_handler_takes_the_failure",
         {"--recommends", "optional.py"},
         "",
         "typelib(AppIndicator3)\ntypelib(Secret)\n",
         "",
         0},
        {"python_version_met_after_the_import",
         {"--requires", "version_after.py"},
         "",
         "typelib(Gst) = 1.0\ntypelib(GstVideo) = 1.0\n",
         "",
         0},
        // The launcher imports Gtk without a version; the run's other file requires 3.0.
        {"two_files_of_one_run",
         {"--requires", "launcher", "plain.py"},
         "",
         "typelib(Gtk) = 3.0\ntypelib(Gtk) = 3.0\ntypelib(Prefixed) = 1.0\ntypelib(Soup) = 2.4\n"
         "typelib(GLib)\ntypelib(Gio)\ntypelib(Pango)\ntypelib(GObject)\ntypelib(Gdk)\n"
         "typelib(Gsk)\ntypelib(Under_Score)\n",
         "",
         0},
        {"launcher_alone", {"--requires", "launcher"}, "", "typelib(Gtk)\n", "", 0},
        {"last_line_without_its_end",
         {"--requires", "no_newline.py"},
         "",
         "typelib(Last)\n",
         "",
         0},
        {"reading_goes_on",
         {"--requires", "unterminated.py"},
         "",
         "typelib(Before)\ntypelib(After)\n",
         goes_on,
         0},
        {"missing_program",
         {"--requires", "gone.py"},
         "",
         "",
         "typelibneeds: gone.py: No such file or directory\n",
         1},
        // Alternatives as Debian writes them, for a template.
        {"fallback_as_debian_writes_it",
         {"--requires", "--format", "gir1.2-%l-%v", "optional.py"},
         "",
         "gir1.2-gtk-4.0 | gir1.2-gtk-3.0\ngir1.2-notify-0.7\ngir1.2-handy-\n",
         "",
         0},
        // The launcher's Gtk takes no version where the run states two.
        {"two_versions_in_one_run",
         {"--requires", "launcher", "plain.py", "gtk4.py"},
         "",
         "typelib(Gtk)\ntypelib(Gtk) = 3.0\ntypelib(Prefixed) = 1.0\ntypelib(Soup) = 2.4\n"
         "typelib(GLib)\ntypelib(Gio)\ntypelib(Pango)\ntypelib(GObject)\ntypelib(Gdk)\n"
         "typelib(Gsk)\ntypelib(Under_Score)\ntypelib(Gtk) = 4.0\n",
         "",
         0},
        {"link_to_a_program",
         {"--requires", "link.py"},
         "",
         "",
         "typelibneeds: link.py: a symbolic link, answered for nothing: its target is answered "
         "where it is given itself\n",
         0},
        {"javascript_modules",
         {"--requires", "modules.js"},
         "",
         "typelib(Gtk) = 4.0\ntypelib(Adw) = 1\ntypelib(GLib)\ntypelib(Soup) = 3.0\n",
         "",
         0},
        {"javascript_legacy_imports",
         {"--requires", "legacy.js"},
         "",
         "typelib(Gio)\ntypelib(GLib)\ntypelib(Gtk) = 3.0\n"
         "typelib(Pango)\ntypelib(Gdk) = 3.0\ntypelib(Champlain) = 0.12\n"
         "typelib(Clutter) = 1.0\n(typelib(Soup) = 3.0 or typelib(Soup) = 2.4)\n",
         "",
         0},
        {"javascript_fallback_of_a_negated_check_recommends_nothing",
         {"--recommends", "legacy.js"},
         "",
         "",
         "",
         0},
        {"javascript_traps", {"--requires", "traps.js"}, "", "typelib(Real)\n", "", 0},
        {"javascript_inside_try_and_catch",
         {"--recommends", "traps.js"},
         "",
         "typelib(Optional) = 2.0\n",
         "",
         0},
        {"gjs_launcher", {"--requires", "gjs-launcher"}, "", "typelib(Gtk) = 4.0\n", "", 0},
        {"programs_provide_nothing", {"--provides", "plain.py", "modules.js"}, "", "", "", 0},
        {"template_without_a_version",
         {"--requires", "--format", "gir1.2-%l-%v", "launcher"},
         "",
         "gir1.2-gtk-\n",
         "",
         0},
        {"where_each_need_came_from",
         {"-v", "--requires", "modules.js", "version_after.py"},
         "",
         "typelib(Gtk) = 4.0\ntypelib(Adw) = 1\ntypelib(GLib)\ntypelib(Soup) = 3.0\n"
         "typelib(Gst) = 1.0\ntypelib(GstVideo) = 1.0\n",
         "modules.js:1: typelib(Gtk) = 4.0 (import from 'gi://'; required)\n"
         "modules.js:2: typelib(Adw) = 1 (import from 'gi://'; required)\n"
         "modules.js:3: typelib(GLib) (import from 'gi://'; required)\n"
         "modules.js:4: typelib(Soup) = 3.0 (import from 'gi://'; required)\n"
         "version_after.py:1: typelib(Gst) = 1.0 (from gi.repository import; version at line 3; "
         "required)\n"
         "version_after.py:4: typelib(GstVideo) = 1.0 (gi.require_versions; required)\n",
         0},
        // gjs: a version set in one file is the version of the run's other files'
        // loads; one set in a handler, a fallback, is not. A load in a try at one
        // version, whose handler loads another, is one need of either, and so are the
        // other files' loads.
        {"versions_stated_in_another_file",
         {"--requires", "--multifile", "environment.js", "downloader.js"},
         "",
         ";environment.js\n(typelib(Soup) = 3.0 or typelib(Soup) = 2.4)\n;downloader.js\n"
         "(typelib(Soup) = 3.0 or typelib(Soup) = 2.4)\n"
         "typelib(Pango) = 1.0\n",
         "",
         0},
        {"names_on_standard_input_and_multifile",
         {"--requires", "--multifile"},
         "launcher\n\nmodules.js\n",
         ";launcher\ntypelib(Gtk) = 4.0\n;modules.js\ntypelib(Gtk) = 4.0\ntypelib(Adw) = 1\n"
         "typelib(GLib)\ntypelib(Soup) = 3.0\n",
         "",
         0},
        // Bundles: each script inside is read; the file's lines are each printed once,
        // and what one script requires is not recommended for another. The scripts
        // in templates/ (Clutter) and meson-templates/ (St) are project templates:
        // St comes from templates.js alone.
        {"resource_bundle",
         {"--requires", BUNDLE_PATH},
         "",
         "typelib(Gio) = 2.0\ntypelib(Gtk) = 4.0\ntypelib(Adw) = 1\ntypelib(GLib) = 2.0\n"
         "typelib(Soup) = 3.0\n(typelib(Gtk) = 4.0 or typelib(Gtk) = 3.0)\n"
         "typelib(Notify) = 0.7\ntypelib(Handy)\ntypelib(St)\n",
         "",
         0},
        {"resource_bundle_recommends",
         {"--recommends", BUNDLE_PATH},
         "",
         "typelib(AppIndicator3)\ntypelib(Secret)\n",
         "",
         0},
        {"bundle_in_a_program",
         {"-v", "--requires", BUNDLED_PROGRAM_PATH},
         "",
         "typelib(Gio) = 2.0\ntypelib(Gtk) = 4.0\ntypelib(Adw) = 1\ntypelib(GLib) = 2.0\n"
         "typelib(Soup) = 3.0\n(typelib(Gtk) = 4.0 or typelib(Gtk) = 3.0)\n"
         "typelib(Notify) = 0.7\ntypelib(Handy)\ntypelib(St)\n",
         BUNDLED_PROGRAM_PATH
         ":/org/example/app/module.mjs:1: typelib(Gio) = 2.0 (import from 'gi://'; "
         "required)\n" BUNDLED_PROGRAM_PATH ":/org/example/app/modules.js:1: typelib(Gtk) = 4.0 "
         "(import from 'gi://'; required)\n" BUNDLED_PROGRAM_PATH
         ":/org/example/app/modules.js:2: typelib(Adw) = 1 (import from 'gi://'; "
         "required)\n" BUNDLED_PROGRAM_PATH ":/org/example/app/modules.js:3: typelib(GLib) = 2.0 "
         "(import from 'gi://'; the version that Gio-2.0 loads; required)\n" BUNDLED_PROGRAM_PATH
         ":/org/example/app/modules.js:4: typelib(Soup) = 3.0 (import from 'gi://'; "
         "required)\n" BUNDLED_PROGRAM_PATH
         ":/org/example/app/optional.py:3: (typelib(Gtk) = 4.0 or "
         "typelib(Gtk) = 3.0) (gi.require_version; required)\n" BUNDLED_PROGRAM_PATH
         ":/org/example/app/optional.py:14: typelib(Notify) = 0.7 (gi.require_version; "
         "required)\n" BUNDLED_PROGRAM_PATH
         ":/org/example/app/optional.py:19: typelib(Handy) (from gi.repository import; "
         "required)\n" BUNDLED_PROGRAM_PATH
         ":/org/example/app/templates.js:2: typelib(St) (imports.gi; required)\n",
         0},
        {"program_without_a_bundle", {"--requires", "/bin/true"}, "", "", "", 0},
        {"damaged_bundle",
         {"--requires", "damaged.gresource"},
         "",
         "",
         "typelibneeds: damaged.gresource: not a resource bundle: ",
         1},
        {"damaged_bundle_stops_rpmbuild",
         {"--requires", "--stop-rpmbuild", "damaged.gresource"},
         "",
         "!typelibneeds: damaged.gresource: not a resource bundle: ",
         "typelibneeds: damaged.gresource: not a resource bundle: ",
         1},
        {"recommends_with_requires",
         {"--recommends", "--requires", "plain.py"},
         "",
         "",
         "typelibneeds: --recommends cannot be mixed with --provides or --requires: rpm asks for "
         "each in a run of its own\n",
         1},
        {"a_file_that_is_no_program",
         {"--requires", "traps.py", "../CMakeLists.txt"},
         "",
         "typelib(Real)\n",
         "typelibneeds: ../CMakeLists.txt: not a typelib file\n",
         1},
    };
    std::size_t index = 0;
    program_run run;
    run.working_dir = PROGRAMS_DIR;
    for (const cli_case &c : cases) {
        if (!runs_in_sample(index++, 3))
            continue;
        if (!std::string(c.name).starts_with("damaged_bundle")) {
            expect_run(TYPELIBNEEDS_PATH, c, run);
            continue;
        }
        // A message from the bundle's reader is told by its start.
        SCOPED_TRACE(c.name);
        program_run damaged = run;
        damaged.args = {TYPELIBNEEDS_PATH};
        damaged.args.insert(damaged.args.end(), c.args.begin(), c.args.end());
        const program_result result = run_program(damaged);
        EXPECT_EQ(result.out.rfind(c.out, 0), 0u) << result.out;
        EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
        EXPECT_EQ(result.exit_status, c.status);
    }
}

// Why the readers cannot be compared with the languages' parsers here; nullptr
// where they can.
const char *why_the_readers_are_not_compared()
{
    if (programs_are_wrapped())
        return "the readers run in a test program, not under the wrapper: the plain and "
               "sanitizer stages compare them";
    if (access("/usr/bin/python3", X_OK) != 0 || access("/usr/bin/node", X_OK) != 0 ||
        access("/usr/share/nodejs/acorn/package.json", R_OK) != 0)
        return "needs python3, nodejs and node-acorn (Debian's packages)";
    return nullptr;
}

// The readers find what the languages' own parsers find: Python's ast module over
// every Python source of the machine and the fixtures, acorn over the fixtures'
// JavaScript. A file that its parser rejects is skipped, and told.
TEST(TypelibneedsPrograms, AgreeWithTheLanguagesParsers)
{
    if (const char *why = why_the_readers_are_not_compared())
        GTEST_SKIP() << why;
    const program_result result = run_args({"/usr/bin/python3", ORACLE_DIR "/compare.py",
                                            PROGRAM_EVENTS_PATH, "/usr/lib/python3", PROGRAMS_DIR});
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find(", 0 different\n"), std::string::npos) << result.out << result.err;
}

// Programs generated to mix every need form with the languages' token contexts,
// each accepted by Python's ast or acorn: the readers find what each was built
// with. The fuzz stage runs thousands; this, a few hundred of another seed.
TEST(TypelibneedsPrograms, AgreeWithGeneratedPrograms)
{
    if (const char *why = why_the_readers_are_not_compared())
        GTEST_SKIP() << why;
    scratch_dir dir;
    const program_result result =
        run_args({"/usr/bin/python3", ORACLE_DIR "/generate_programs.py", PROGRAM_EVENTS_PATH,
                  "--count", "300", "--seed", "42", "--keep", dir.path});
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("0 rejected by the parsers, 0 different\n"), std::string::npos)
        << result.out << result.err;
}

// A program that cannot be read, in its first bytes or after them, is told with
// the system's words and the run fails; the run's other files are answered.
TEST(TypelibneedsPrograms, ReadErrorIsTold)
{
    for (const char *fails_at : {"FAULT_READ_FAILS_AT=10", "FAULT_READ_FAILS_AT=300"}) {
        SCOPED_TRACE(fails_at);
        program_run run;
        run.args = {TYPELIBNEEDS_PATH, "--requires", "plain.py"};
        run.working_dir = PROGRAMS_DIR;
        const char *asan_options = std::getenv("ASAN_OPTIONS");
        // A sanitizer runtime wants to be loaded first; here the fault library is.
        run.environment = {"LD_PRELOAD=" FAULT_PRELOAD_PATH, fails_at, "FAULT_READ_FILE=plain.py",
                           std::string("ASAN_OPTIONS=verify_asan_link_order=0") +
                               (asan_options ? std::string(":") + asan_options : "")};
        const program_result result = run_program(run);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "typelibneeds: plain.py: Input/output error\n");
        EXPECT_EQ(result.exit_status, 1);
    }
    // An ELF file is read section by section, with pread: its bundle's section too.
    program_run elf;
    elf.args = {TYPELIBNEEDS_PATH, "--requires", BUNDLED_PROGRAM_PATH};
    const char *asan_options = std::getenv("ASAN_OPTIONS");
    elf.environment = {"LD_PRELOAD=" FAULT_PRELOAD_PATH, "FAULT_PREAD_FAILS=1",
                       std::string("ASAN_OPTIONS=verify_asan_link_order=0") +
                           (asan_options ? std::string(":") + asan_options : "")};
    const program_result result = run_program(elf);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "typelibneeds: " BUNDLED_PROGRAM_PATH ": Input/output error\n");
    EXPECT_EQ(result.exit_status, 1);
}

// A program that comes through a pipe has no size to read it by: its first bytes
// may come in pieces, and its text grows as it comes, past the 8 MB that a block
// of the run's texts holds, keeping what the run's file before it holds.
TEST(TypelibneedsPrograms, ProgramFromAFifoIsReadWhole)
{
    scratch_dir dir;
    ASSERT_TRUE(write_file(dir.file("small.py"), "import gi\ngi.require_version('Gio', '2.0')\n"));
    const std::string fifo = dir.file("big.py");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string text = "from gi.repository import Pango\n";
    for (int k = 0; k < 1500000; ++k)
        text += "x = 1\n";
    text += "import gi\ngi.require_version('Gtk', '3.0')\n";
    std::atomic<bool> finished = false;
    std::size_t written = 0;
    // The writer waits for the reader without blocking, so it can never hang, and
    // stops at the first failed write. Its first byte comes alone.
    std::thread writer([&] {
        int fd = -1;
        while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && !finished)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (fd < 0)
            return;
        fcntl(fd, F_SETFL, 0);
        std::signal(SIGPIPE, SIG_IGN); // a reader that is gone fails the write
        for (ssize_t got = 0; written < text.size(); written += static_cast<std::size_t>(got)) {
            if (written == 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            got = write(fd, text.data() + written, written == 0 ? 1 : text.size() - written);
            if (got <= 0)
                break;
        }
        close(fd);
    });
    program_run run;
    run.working_dir = dir.path.c_str();
    run.args = {TYPELIBNEEDS_PATH, "--requires", "-v", "small.py", "big.py"};
    const program_result result = run_program(run);
    finished = true;
    writer.join();
    EXPECT_EQ(written, text.size());
    EXPECT_EQ(result.out, "typelib(Gio) = 2.0\ntypelib(Pango)\ntypelib(Gtk) = 3.0\n");
    EXPECT_EQ(result.err, "small.py:2: typelib(Gio) = 2.0 (gi.require_version; required)\n"
                          "big.py:1: typelib(Pango) (from gi.repository import; required)\n"
                          "big.py:1500003: typelib(Gtk) = 3.0 (gi.require_version; required)\n");
    EXPECT_EQ(result.exit_status, 0);
}

// A file's first 256 bytes tell what it is; its last byte, read alone after
// them, is as much of the program.
TEST(TypelibneedsPrograms, LastByteAfterTheHead)
{
    scratch_dir dir;
    const std::string import = "\nfrom gi.repository import Gtk";
    ASSERT_TRUE(write_file(dir.file("a.py"), "#" + std::string(256 - import.size(), 'p') + import));
    program_run run;
    run.working_dir = dir.path.c_str();
    expect_run(TYPELIBNEEDS_PATH,
               {"257_bytes", {"--requires", "a.py"}, "", "typelib(Gtk)\n", "", 0}, run);
}

// A need that names no version takes the one that the typelibs of the file's
// versioned needs load with them (Top-1.0 needs Mid-1.0 and Doubled-1.0, Mid-1.0
// needs NoLib-1.0 and Missing-1.0, which is not installed), the file's own: the
// run's typelib files first, then the search path's.
TEST(TypelibneedsPrograms, VersionsThatTheTypelibsLoad)
{
    ASSERT_TRUE(shadow_search_path);
    scratch_dir dir;
    ASSERT_TRUE(write_file(dir.file("top.py"),
                           "import gi\ngi.require_version('Top', '1.0')\n"
                           "from gi.repository import Top, NoLib, Missing, Versioned\n"));
    ASSERT_TRUE(write_file(dir.file("other.py"), "from gi.repository import NoLib\n"));
    ASSERT_TRUE(
        write_file(dir.file("absent.js"),
                   "imports.gi.versions.Absent = '1';\nconst {Absent, NoLib} = imports.gi;\n"));
    ASSERT_TRUE(write_file(dir.file("own.py"), "import gi\ngi.require_version('Top', '1.0')\n"
                                               "from gi.repository import Mid\n"));
    ASSERT_TRUE(
        write_file(dir.file("Top-1.0.typelib"), read_file(TEST_TYPELIB_DIR "/Top-1.0.typelib")));
    program_run installed;
    installed.working_dir = dir.path.c_str();
    installed.environment = {"GI_TYPELIB_PATH=" TEST_TYPELIB_DIR};
    expect_run(TYPELIBNEEDS_PATH,
               {"through_the_installed_typelibs",
                {"-v", "--requires", "top.py", "other.py", "absent.js"},
                "",
                "typelib(Top) = 1.0\ntypelib(NoLib) = 1.0\ntypelib(Missing) = 1.0\n"
                "typelib(Versioned)\ntypelib(NoLib)\ntypelib(Absent) = 1\ntypelib(NoLib)\n",
                "top.py:3: typelib(Top) = 1.0 (from gi.repository import; version at line 2; "
                "required)\n"
                "top.py:3: typelib(NoLib) = 1.0 (from gi.repository import; the version that "
                "Top-1.0 loads; required)\n"
                "top.py:3: typelib(Missing) = 1.0 (from gi.repository import; the version that "
                "Top-1.0 loads; required)\n"
                "top.py:3: typelib(Versioned) (from gi.repository import; required)\n"
                "other.py:1: typelib(NoLib) (from gi.repository import; required)\n"
                "absent.js:2: typelib(Absent) = 1 (imports.gi; version at line 1; required)\n"
                "absent.js:2: typelib(NoLib) (imports.gi; no version: the typelib Absent-1 is not "
                "installed, so what it loads is not known; required)\n",
                0},
               installed);
    // The file's own versioned needs count before those that the run gives it:
    // PickOne-1.0 loads Versioned-1.0, the run's PickTwo-1.0 Versioned-2.0.
    ASSERT_TRUE(write_file(dir.file("picks.py"),
                           "import gi\ngi.require_version('PickOne', '1.0')\n"
                           "from gi.repository import PickOne, PickTwo, Versioned\n"));
    ASSERT_TRUE(
        write_file(dir.file("entry.py"), "import gi\ngi.require_version('PickTwo', '1.0')\n"));
    expect_run(TYPELIBNEEDS_PATH,
               {"the_files_own_first",
                {"--requires", "--format", "%n-%v", "picks.py", "entry.py"},
                "",
                "PickOne-1.0\nPickTwo-1.0\nVersioned-1.0\nPickTwo-1.0\n",
                "",
                0},
               installed);
    // %L is the line where the need was met, for each of its alternatives.
    ASSERT_TRUE(
        write_file(dir.file("lines.py"),
                   "import gi\ntry:\n    gi.require_version('Versioned', '2.0')\n"
                   "except ValueError:\n    gi.require_version('Versioned', '1.0')\n"
                   "from gi.repository import Versioned\n\nfrom gi.repository import NoLib\n"));
    expect_run(TYPELIBNEEDS_PATH,
               {"lines_of_the_needs",
                {"--requires", "--format", "%n %v %L", "lines.py"},
                "",
                "Versioned 2.0 3 | Versioned 1.0 3\nNoLib  8\n",
                "",
                0},
               installed);
    // The package's own Top-1.0, where the search path has none: Mid is read from its
    // dependencies, which are not installed to be read in turn.
    program_run own;
    own.working_dir = dir.path.c_str();
    expect_run(TYPELIBNEEDS_PATH,
               {"through_the_packages_own_typelib",
                {"--requires", "--format", "%n-%v", "own.py", "Top-1.0.typelib"},
                "",
                "Top-1.0\nMid-1.0\nDoubled-1.0\nMid-1.0\n",
                "",
                0},
               own);
}

// A host that runs a package's files fixes the versions of what they load: its
// typelib and what that loads, or the versions that its program states. A file
// that a host's pattern names is its entry point, and the modules it loads
// (imports.a.b, an extension's Me.imports.a.b, a folder of them) run there too; a
// module that two hosts run needs what each loads; a program of its own (an
// executable "#!" file) runs in none, and its modules are no entry points.
TEST(TypelibneedsPrograms, HostsFixTheVersionsOfTheFilesTheyRun)
{
    ASSERT_TRUE(shadow_search_path);
    scratch_dir dir;
    for (const char *sub : {"ext", "ext/lib", "ext/pages", "ext2", "ext2/lib"})
        ASSERT_EQ(mkdir(dir.file(sub).c_str(), 0755), 0);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"shell.js", "imports.gi.versions.Versioned = '1.0';\n"},
        {"prefsapp.js", "imports.gi.versions.Versioned = '2.0';\n"},
        {"notes.txt", "Nothing to run.\n"},
        {"pyhost.py", "import gi\ngi.require_version('Versioned', '1.0')\n"
                      "from gi.repository import Versioned\n"},
        {"fallback.js", "try {\n    imports.gi.Other;\n} catch (e) {\n"
                        "    imports.gi.versions.Versioned = '1.0';\n}\n"},
        {"Top-1.0.typelib", read_file(TEST_TYPELIB_DIR "/Top-1.0.typelib")},
        {"plugin.py", "from gi.repository import Mid, Versioned\n"},
        {"ext/extension.js", "const Helper = "
                             "ExtensionUtils.getCurrentExtension().imports.lib.helper;\n"
                             "const Stale = Me.imports.stale;\n"},
        {"ext/lib/helper.js", "const {Versioned} = imports.gi;\nimports.shared;\n"},
        {"ext/prefs.js", "const Back = Me.imports.lib.back;\n"},
        {"ext/lib/back.js", "const Prefs = Me.imports.prefs;\nconst Pages = Me.imports.pages;\n"},
        {"ext2/lib/helper.js", "const {Versioned} = imports.gi;\n"},
        {"ext/pages/one.js", "const {Versioned} = imports.gi;\nimports.shared;\n"},
        {"ext/shared.js", "const {Versioned} = imports.gi;\n"},
        {"ext/loose.js", "const {Versioned} = imports.gi;\n"},
        {"ext/stale.js", "#!/usr/bin/gjs\nconst {Versioned} = imports.gi;\n"},
        {"daemon.js", "#!/usr/bin/gjs\nconst {Versioned} = imports.gi;\nimports.tool;\n"},
        {"tool.js", "const {Versioned} = imports.gi;\n"},
    };
    for (const auto &[name, text] : files)
        ASSERT_TRUE(write_file(dir.file(name), text));
    // The daemon is executed; the extension's stale.js keeps a "#!" line but is a
    // module, and helper.js may be executed but has none.
    ASSERT_EQ(chmod(dir.file("daemon.js").c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.file("ext/lib/helper.js").c_str(), 0755), 0);
    const std::vector<std::string> extension = {
        "ext/extension.js", "ext/lib/helper.js", "ext/prefs.js",
        "ext/lib/back.js",  "ext/pages/one.js",  "ext/shared.js",
        "ext/loose.js",     "ext/stale.js",      "ext2/lib/helper.js"};
    std::vector<std::string> hosted = {"--requires", "--multifile",
                                       "--format",   "%n %v",
                                       "--host",     "*/prefs.js=prefsapp.js",
                                       "--host",     "*/extension.js=shell.js"};
    hosted.insert(hosted.end(), extension.begin(), extension.end());
    program_run run;
    run.working_dir = dir.path.c_str();
    run.environment = {"GI_TYPELIB_PATH=" TEST_TYPELIB_DIR};
    const cli_case cases[] = {
        {"a_typelib_and_what_it_loads",
         {"-v", "--requires", "--host", "*=Top-1.0.typelib", "plugin.py"},
         "",
         "typelib(Mid) = 1.0\ntypelib(Versioned)\n",
         "plugin.py:1: typelib(Mid) = 1.0 (from gi.repository import; the version that its host "
         "loads (Top-1.0, Top-1.0.typelib); required)\n"
         "plugin.py:1: typelib(Versioned) (from gi.repository import; required)\n",
         0},
        {"entries_and_their_modules", hosted, "",
         ";ext/extension.js\n;ext/lib/helper.js\nVersioned 1.0\n;ext/prefs.js\n;ext/lib/back.js\n"
         ";ext/pages/one.js\nVersioned 2.0\n;ext/shared.js\nVersioned 2.0\nVersioned 1.0\n"
         ";ext/loose.js\nVersioned \n;ext/stale.js\nVersioned 1.0\n;ext2/lib/helper.js\n"
         "Versioned \n",
         "", 0},
        {"a_program_of_its_own",
         {"--requires", "--format", "%n %v", "--host", "*=shell.js", "daemon.js", "tool.js",
          "ext/loose.js"},
         "",
         "Versioned \nVersioned \nVersioned 1.0\n",
         "",
         0},
        {"a_python_host_requires_it",
         {"--requires", "--format", "%n %v", "--host", "*=pyhost.py", "ext/loose.js"},
         "",
         "Versioned 1.0\n",
         "",
         0},
        {"the_first_pattern_counts",
         {"--requires", "--format", "%n %v", "--host", "*.js=prefsapp.js", "--host",
          "*/loose.js=shell.js", "ext/loose.js"},
         "",
         "Versioned 2.0\n",
         "",
         0},
        {"stated_only_where_a_failure_goes_on",
         {"--requires", "--format", "%n %v", "--host", "*=fallback.js", "ext/loose.js"},
         "",
         "Versioned 1.0\n",
         "",
         0},
        {"a_program_states_it",
         {"-v", "--requires", "--host", "*=shell.js", "ext/loose.js"},
         "",
         "typelib(Versioned) = 1.0\n",
         "ext/loose.js:1: typelib(Versioned) = 1.0 (imports.gi; the version that its host loads "
         "(Versioned-1.0, shell.js:1); required)\n",
         0},
        {"not_pattern_and_file",
         {"--requires", "--host", "shell.js", "ext/loose.js"},
         "",
         "",
         "typelibneeds: --host shell.js: give ENTRY=FILE, a pattern of the files that the "
         "host runs and a file of the host\n",
         1},
        {"host_files_that_cannot_be_read",
         {"--requires", "--host", "*=absent.js", "--host", "*=notes.txt", "--host",
          "*=Absent-1.0.typelib", "ext/loose.js"},
         "",
         "typelib(Versioned)\n",
         "typelibneeds: --host absent.js: No such file or directory\n"
         "typelibneeds: --host notes.txt: not a typelib, a program or a resource bundle\n"
         "typelibneeds: --host Absent-1.0.typelib: not a typelib that can be read\n",
         1},
        {"without_a_generator_option",
         {"--host", "*=shell.js", "GLib"},
         "",
         "",
         "typelibneeds: --format, --multifile, --isa-bits, --stop-rpmbuild, --plugins, --host "
         "and --verbose go with --provides, --requires or --recommends\n",
         1},
    };
    for (const cli_case &c : cases)
        expect_run(TYPELIBNEEDS_PATH, c, run);
}

// Each program is closed once read: a run over more files than a process may
// hold open answers them all, and so does a run started with standard input
// closed, where a program may open as descriptor 0.
TEST(TypelibneedsPrograms, ReadsEveryFileOfALongRun)
{
    scratch_dir dir;
    std::vector<std::string> args = {"--requires"};
    for (int k = 0; k < 300; ++k) {
        const std::string name = "m" + std::to_string(k) + ".py";
        ASSERT_TRUE(write_file(dir.file(name), "from gi.repository import Gtk\n"));
        args.push_back(name);
    }
    std::string out;
    for (int k = 0; k < 300; ++k)
        out += "typelib(Gtk)\n";
    program_run run;
    run.working_dir = dir.path.c_str();
    run.most_open_files = 256;
    expect_run(TYPELIBNEEDS_PATH, {"more_files_than_open_files", args, "", out, "", 0}, run);
    program_run closed;
    closed.working_dir = dir.path.c_str();
    closed.close_stdin = true;
    expect_run(TYPELIBNEEDS_PATH,
               {"standard_input_closed", {"--requires", "m0.py"}, "", "typelib(Gtk)\n", "", 0},
               closed);
}

// --answered names the files that the generator reads as programs, bundles or
// typelibs, in the order given: by a name's suffix, a "#!" line, a bundle's or
// ELF file's first bytes; a link, and any other file, is none.
TEST(TypelibneedsPrograms, AnsweredNamesTheFilesThatTheGeneratorReads)
{
    scratch_dir dir;
    struct named_file {
        const char *name;
        std::string content;
        bool written;
        bool answered;
    };
    using namespace std::string_literals;
    const named_file files[] = {
        {"a.py", "", true, true},
        {"a.pyw", "", true, true},
        {"a.js", "", true, true},
        {"a.mjs", "", true, true},
        {"a.typelib", "", true, true},
        {"a.gresource", "", true, true},
        {"python_launcher", "#!/usr/bin/python3\n", true, true},
        {"gjs_launcher", "#!/usr/bin/env -S gjs -m\n", true, true},
        {"database", "GVariant\0\0\0\0"s, true, true},
        {"elf",
         "\x7f"
         "ELF\2\1\1\0"s,
         true, true},
        {"missing.py", "", false, true},
        {"shell_launcher", "#!/bin/sh\n# python\n", true, false},
        {"notes.txt", "import gi\n", true, false},
        {"missing", "", false, false},
    };
    std::vector<std::string> args = {"--answered"};
    std::string out;
    for (const named_file &f : files) {
        if (f.written) {
            ASSERT_TRUE(write_file(dir.file(f.name), f.content));
        }
        args.push_back(f.name);
        out += f.answered ? std::string(f.name) + "\n" : "";
    }
    ASSERT_EQ(symlink("a.py", dir.file("link.py").c_str()), 0);
    args.push_back("link.py");
    program_run run;
    run.working_dir = dir.path.c_str();
    expect_run(TYPELIBNEEDS_PATH, {"named", args, "", out, "", 0}, run);
    std::string names;
    for (std::size_t k = 1; k < args.size(); ++k)
        names += args[k] + "\n";
    expect_run(TYPELIBNEEDS_PATH, {"on_standard_input", {"--answered"}, names, out, "", 0}, run);
    // A file opened as descriptor 0 (standard input closed) is read like any other.
    program_run closed = run;
    closed.close_stdin = true;
    expect_run(TYPELIBNEEDS_PATH,
               {"standard_input_closed",
                {"--answered", "python_launcher"},
                "",
                "python_launcher\n",
                "",
                0},
               closed);
    // Each file is closed once read: more files than a process may hold open.
    std::vector<std::string> launchers = {"--answered"};
    std::string every_launcher;
    for (int k = 0; k < 300; ++k) {
        const std::string name = "launcher" + std::to_string(k);
        ASSERT_TRUE(write_file(dir.file(name), "#!/usr/bin/gjs\n"));
        launchers.push_back(name);
        every_launcher += name + "\n";
    }
    program_run few_files = run;
    few_files.most_open_files = 256;
    expect_run(TYPELIBNEEDS_PATH,
               {"more_files_than_open_files", launchers, "", every_launcher, "", 0}, few_files);
}

// --answered takes no other option: each of the generator's and the namespace's.
TEST(TypelibneedsPrograms, AnsweredGoesAlone)
{
    const std::vector<std::vector<std::string>> others = {{"--provides"},
                                                          {"--requires"},
                                                          {"--recommends"},
                                                          {"--print-shlibs"},
                                                          {"--print-typelibs"},
                                                          {"--version", "1.0"},
                                                          {"--format", "%n"},
                                                          {"--multifile"},
                                                          {"--isa-bits", "32"},
                                                          {"--stop-rpmbuild"},
                                                          {"-v"},
                                                          {"--plugins", "*"},
                                                          {"--host", "*=x.typelib"}};
    for (const std::vector<std::string> &other : others) {
        std::vector<std::string> args = {"--answered"};
        args.insert(args.end(), other.begin(), other.end());
        args.push_back("a.py");
        expect_run(TYPELIBNEEDS_PATH,
                   {other.front().c_str(), args, "", "",
                    "typelibneeds: --answered goes alone: it lists the files that the "
                    "generator answers, and answers none\n",
                    1});
    }
}

// A long run's files are read on several threads where there are processors for
// them: the answer is the same on one. A chain of modules, each loaded by the one
// before, the first in a try that goes on; every third needs a namespace, and the
// others, which never name gi, are read in full as loaders of one that does.
TEST(TypelibneedsPrograms, ALongRunIsAnsweredAlikeOnOneProcessorOrMany)
{
    constexpr int modules = 300;
    scratch_dir dir;
    ASSERT_EQ(mkdir(dir.file("app").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(dir.file("app/__init__.py"), ""));
    std::vector<std::string> args = {"--recommends", "main.py", "app/__init__.py"};
    std::string out;
    for (int k = 0; k < modules; ++k) {
        const std::string name = "m" + std::to_string(k);
        std::string text = k + 1 < modules ? "from . import m" + std::to_string(k + 1) + "\n" : "";
        if (k % 3 == 0) {
            text += "from gi.repository import Ns" + std::to_string(k) + "\n";
            out += "typelib(Ns" + std::to_string(k) + ")\n";
        }
        ASSERT_TRUE(write_file(dir.file("app/" + name + ".py"), text));
        args.push_back("app/" + name + ".py");
    }
    for (const char *loader :
         {"try:\n    import app.m0\nexcept ImportError:\n    pass\n", "import app.m0\n"}) {
        SCOPED_TRACE(loader);
        ASSERT_TRUE(write_file(dir.file("main.py"), loader));
        const bool optional = std::string_view(loader).starts_with("try");
        args[0] = optional ? "--recommends" : "--requires";
        for (const bool one_processor : {false, true}) {
            program_run run;
            run.working_dir = dir.path.c_str();
            run.one_processor = one_processor;
            expect_run(TYPELIBNEEDS_PATH,
                       {one_processor ? "one_processor" : "every_processor", args, "", out, "", 0},
                       run);
        }
        // Where no thread can be started, the run reads every file on its own.
        program_run no_threads;
        no_threads.working_dir = dir.path.c_str();
        const char *asan_options = std::getenv("ASAN_OPTIONS");
        no_threads.environment = {"LD_PRELOAD=" FAULT_PRELOAD_PATH, "FAULT_THREADS_FAIL=1",
                                  std::string("ASAN_OPTIONS=verify_asan_link_order=0") +
                                      (asan_options ? std::string(":") + asan_options : "")};
        expect_run(TYPELIBNEEDS_PATH, {"no_thread_started", args, "", out, "", 0}, no_threads);
    }
}

// Code nested deeper than any interpreter reads stops the reading there: the
// needs before it are answered, and the run goes on.
TEST(TypelibneedsPrograms, NestingTooDeepStopsTheReading)
{
    scratch_dir dir;
    ASSERT_TRUE(write_file(dir.file("deep.js"), "imports.gi.Before;\n" + std::string(100001, '(') +
                                                    "\nimports.gi.After;\n"));
    program_run run;
    run.working_dir = dir.path.c_str();
    expect_run(TYPELIBNEEDS_PATH,
               {"deep",
                {"--requires", "deep.js"},
                "",
                "typelib(Before)\n",
                "typelibneeds: deep.js:2: code nested too deep; reading stops there\n",
                0},
               run);
}

} // namespace

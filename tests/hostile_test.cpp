// Hostile command lines and environments for all three programs: each behaves as
// documented and never crashes.
#include "run_program.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>

#include <string>
#include <vector>

namespace {

// Starts with a space because it is appended to the name the program gives itself: "Usage:
// patchpeek" when there is no argv[0], "Usage: pp" when argv[0] is "pp".
const std::string usage_tail = " FILE\n\nDumps header information from the bsdiff FILE.\n";
// Eight bytes of magic and 59 zero bytes make one 67-byte header, whose mode, uid and gid all dump
// as 0.
const std::string directory_record = "DIR_V20U" + std::string(59, '\0');
// Longer than Linux allows for a file name (255 bytes) or a path (4096), so opening it fails with
// ENAMETOOLONG, not with ENOENT.
const std::string long_name(5000, 'a');

// One program run and what it must give back. Standard output is compared whole, standard error by
// its start. An empty err_prefix does not mean "anything goes": it demands an empty standard
// error.
struct hostile_case {
    const char *name;
    program_run run;
    std::string out;
    std::string err_prefix; // standard error starts with this
    int status;
};

// Sets the defaults first and calls change last, so that a case can override them. change is a
// plain function pointer, so the lambdas passed here cannot capture; a value such as long_path has
// to come in through args.
program_run with(std::vector<std::string> args, void (*change)(program_run &) = nullptr)
{
    program_run run;
    run.args = std::move(args);
    // GI_TYPELIB_PATH must stay last: a typelibneeds case replaces it through environment.back().
    run.environment = {"LC_ALL=C.UTF-8", "GI_TYPELIB_PATH="};
    if (change)
        change(run);
    return run;
}

// patchpeek without argv[0], on odd paths and /dev/null, and with standard output
// closed or full.
std::vector<hostile_case> patchpeek_cases(const std::string &odd_path, const std::string &long_path)
{
    const std::string dir_output = "Magic:\tDIR_V20U\nMode:\t   0\nUid:\t0\nGid:\t0\n";
    // A closed descriptor fails with EBADF and /dev/full with ENOSPC, so the message shows which
    // fault was met. In patchpeek_closed_stdout_failing two things go wrong, the open and the
    // writing of the usage; the write error is the one to be reported.
    return {
        {"patchpeek_without_argv0",
         with({PATCHPEEK_PATH}, [](program_run &r) { r.empty_argv = true; }),
         "Usage: patchpeek" + usage_tail, "", 255},
        {"patchpeek_very_long_path",
         with({PATCHPEEK_PATH, long_path}, [](program_run &r) { r.argv0 = "pp"; }),
         "Error opening file " + long_path + "\nUsage: pp" + usage_tail, "", 255},
        {"patchpeek_non_utf8_path", with({PATCHPEEK_PATH, odd_path}), dir_output, "", 0},
        {"patchpeek_closed_stdout",
         with({PATCHPEEK_PATH, odd_path}, [](program_run &r) { r.close_stdout = true; }), "",
         "patchpeek: write error: Bad file descriptor\n", 255},
        {"patchpeek_full_disk",
         with({PATCHPEEK_PATH, odd_path}, [](program_run &r) { r.stdout_path = "/dev/full"; }), "",
         "patchpeek: write error: No space left on device\n", 255},
        {"patchpeek_closed_stdout_failing",
         with({PATCHPEEK_PATH, long_path}, [](program_run &r) { r.close_stdout = true; }), "",
         "patchpeek: write error: Bad file descriptor\n", 255},
        {"patchpeek_dev_null", with({PATCHPEEK_PATH, "/dev/null"}), "Magic: unknown (short)\n", "",
         255},
    };
}

// chunkmend on standard input that is a directory or empty, on "-", on a file name
// too long, and with standard output closed.
std::vector<hostile_case> chunkmend_cases()
{
    // A directory can be opened for reading, but read on it fails with EISDIR, hence a read error.
    // In the dash row the three bytes after the signature are too few for a chunk and still have
    // to come out unchanged.
    return {
        {"chunkmend_stdin_directory",
         with({CHUNKMEND_PATH}, [](program_run &r) { r.stdin_path = "/"; }), "",
         "chunkmend: read error: Is a directory\n", 1},
        {"chunkmend_stdin_dev_null",
         with({CHUNKMEND_PATH}, [](program_run &r) { r.stdin_path = "/dev/null"; }), "", "", 0},
        {"chunkmend_dash_filters",
         with({CHUNKMEND_PATH, "-"}, [](program_run &r) { r.input = "\x89PNG\r\n\x1a\nabc"; }),
         "\x89PNG\r\n\x1a\nabc", "", 0},
        {"chunkmend_very_long_file_name", with({CHUNKMEND_PATH, long_name}), "",
         "chunkmend: " + long_name + ": File name too long\n", 1},
        {"chunkmend_closed_stdout",
         with({CHUNKMEND_PATH},
              [](program_run &r) {
                  r.input = "\x89PNG\r\n\x1a\n" + std::string(100000, 'x');
                  r.close_stdout = true;
              }),
         "", "chunkmend: write error: Bad file descriptor\n", 1},
    };
}

// typelibneeds with arguments that are no UTF-8 or too long, empty entries in its
// search path, standard output closed or full, and no argv[0].
std::vector<hostile_case> typelibneeds_cases()
{
    // The parse errors are matched up to the colon, which leaves the wording after it free.
    // GObject has to be found although the search path holds nothing but empty entries: an empty
    // value by default, "::" in the row that overrides it.
    return {
        {"typelibneeds_non_utf8_namespace", with({TYPELIBNEEDS_PATH, "--print-shlibs", "\xff\xfe"}),
         "", "Failed to parse command line options: ", 1},
        {"typelibneeds_non_utf8_version",
         with({TYPELIBNEEDS_PATH, "--version", "\xff", "--print-shlibs", "GLib"}), "",
         "Failed to parse command line options: ", 1},
        {"typelibneeds_very_long_namespace", with({TYPELIBNEEDS_PATH, "--print-shlibs", long_name}),
         "",
         "Failed to load typelib: Typelib file for namespace '" + long_name +
             "' (any version) not found\n",
         1},
        {"typelibneeds_empty_search_path_entry",
         with({TYPELIBNEEDS_PATH, "--print-shlibs", "GObject"}), "shlib: libgobject-2.0.so.0\n", "",
         0},
        {"typelibneeds_empty_entries_around_path",
         with({TYPELIBNEEDS_PATH, "--print-typelibs", "GObject"},
              [](program_run &r) { r.environment.back() = "GI_TYPELIB_PATH=::"; }),
         "typelib: GLib-2.0\n", "", 0},
        {"typelibneeds_closed_stdout",
         with({TYPELIBNEEDS_PATH, "--print-shlibs", "GLib"},
              [](program_run &r) { r.close_stdout = true; }),
         "", "typelibneeds: write error: Bad file descriptor\n", 1},
        {"typelibneeds_full_disk",
         with({TYPELIBNEEDS_PATH, "--print-shlibs", "--print-typelibs", "Gio"},
              [](program_run &r) { r.stdout_path = "/dev/full"; }),
         "", "typelibneeds: write error: No space left on device\n", 1},
        {"typelibneeds_help_full_disk",
         with({TYPELIBNEEDS_PATH, "--help"}, [](program_run &r) { r.stdout_path = "/dev/full"; }),
         "", "typelibneeds: write error: No space left on device\n", 1},
        {"typelibneeds_without_argv0",
         with({TYPELIBNEEDS_PATH}, [](program_run &r) { r.empty_argv = true; }), "",
         "Please specify at least one namespace\n", 1},
    };
}

std::vector<hostile_case> hostile_cases(const scratch_dir &dir)
{
    // The bytes 0xff and 0xfe occur in no valid UTF-8 text, so this name cannot be decoded under
    // the UTF-8 locale of the runs.
    const std::string odd_path = dir.file("\xff\xfe-odd.patch");
    write_file(odd_path, directory_record);
    // No file is created here; the name is too long for one to exist.
    const std::string long_path = dir.path + "/" + long_name;
    std::vector<hostile_case> cases;
    for (const auto &group :
         {patchpeek_cases(odd_path, long_path), chunkmend_cases(), typelibneeds_cases()})
        cases.insert(cases.end(), group.begin(), group.end());
    return cases;
}

TEST(Hostile, EachProgramBehavesAsDocumented)
{
    // Declared before the loop because the cases hold paths into this directory.
    scratch_dir dir;
    std::size_t index = 0;
    for (const hostile_case &c : hostile_cases(dir)) {
        // The index is advanced for skipped rows too; otherwise the sample would stop moving at
        // the first row left out.
        if (!runs_in_sample(index++, 2))
            continue;
        SCOPED_TRACE(c.name);
        const program_result result = run_program(c.run);
        // A crash ends the program by a signal, which is checked apart from the exit status.
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_status, c.status);
        EXPECT_TRUE(same_bytes(result.out, c.out));
        if (c.err_prefix.empty())
            EXPECT_EQ(result.err, "");
        else
            EXPECT_EQ(result.err.rfind(c.err_prefix, 0), 0u) << result.err;
    }
}

// The runner itself: a program that hangs, with a child that holds its output
// open, fails its test at the deadline instead of hanging the suite.
TEST(TestRunner, HungProgramIsKilledAtItsDeadline)
{
    program_run run;
    // The background sleep inherits the shell's standard output and the foreground one keeps the
    // shell alive. Killing the shell alone would leave that output open, and a runner reading to
    // its end would wait for up to 600 seconds.
    run.args = {"/bin/sh", "-c", "sleep 600 & sleep 600"};
    run.deadline_ms = 300;
    program_result result{};
    // The macro catches the failure that the runner records and passes when its text holds "timed
    // out". The result is declared outside it so that the checks below can read it.
    EXPECT_NONFATAL_FAILURE(result = run_program(run), "timed out");
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.signal, SIGKILL);
}

} // namespace

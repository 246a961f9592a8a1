// Runs a built program as a child process and captures what it did.
#pragma once

#include <cstddef>
#include <gtest/gtest.h>
#include <string>
#include <vector>

struct program_result {
    std::string out;
    std::string err;
    int exit_status; // the exit status, or -1 when the program died of a signal
    int signal;      // the signal that ended it, or 0
    bool timed_out;  // it ran past its deadline and was killed
};

struct program_run {
    std::vector<std::string> args;        // args[0] is the program's path
    std::string input;                    // bytes on standard input
    const char *stdin_path = nullptr;     // or this file as standard input
    long long stdin_offset = 0;           // read from this offset of stdin_path
    bool stdin_pipe = false;              // give input through a pipe (not seekable)
    std::vector<std::string> environment; // NAME=VALUE entries set over the inherited ones
    bool close_stdin = false;             // start with standard input closed
    bool close_stdout = false;            // start with standard output closed
    int most_open_files = 0;              // a lower limit of open files (RLIMIT_NOFILE)
    bool one_processor = false;           // start it bound to one of this process's processors
    const char *stdout_path = nullptr;    // or write standard output to this file
    const char *working_dir = nullptr;    // run it in this directory
    std::string argv0;                    // the name the program sees, if not args[0]
    bool empty_argv = false;              // start it with no arguments at all, not even a name
    int deadline_ms = 120000;             // past this the program and its group are killed
};

// A program that outlives its deadline is killed with its whole process group and
// the calling test fails with "timed out".
program_result run_program(const program_run &run);

// Runs the program with these arguments, empty standard input and the inherited environment.
program_result run_args(const std::vector<std::string> &args);

// Under PEEKTOOLS_TEST_WRAPPER (valgrind) a run of one of our programs costs about
// half a second whatever its input, so a test that runs a program hundreds of times
// takes a sample there: case INDEX is run when this is true, which it is for every
// STRIDE-th case (the first among them) under the wrapper and for every case elsewhere.
bool runs_in_sample(std::size_t index, std::size_t stride);
bool programs_are_wrapped();

// A fresh directory below TMPDIR, removed with everything in it when this goes.
struct scratch_dir {
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    std::string path;
    std::string file(const std::string &name) const { return path + "/" + name; }
};

bool write_file(const std::string &path, const std::string &content);

// The libraries a program asks the dynamic linker for, in order, each followed by a space.
std::string needed_libraries(const char *path);
std::string read_file(const std::string &path);

// The tests' one placeholder: "@" in an expected text stands for a path that the
// row cannot spell out, the file's under test (or the program's, in its usage).
std::string with_path(const std::string &text, const std::string &path);

// A row of a command-line table: the arguments after the program, its standard
// input, and what it must print and return; the environment that the row sets
// over the run's, NAME=VALUE.
struct cli_case {
    const char *name;
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::string err;
    int status;
    std::vector<std::string> environment = {};
};

inline void PrintTo(const cli_case &c, std::ostream *os)
{
    *os << c.name;
}

// Runs the program with the row's arguments and input, and the rest of run (its
// environment, its directory), and expects the row's output, errors and status;
// returns what it did, for a row's further checks.
program_result expect_run(const std::string &program, const cli_case &c, program_run run = {});

// Whether two byte strings are equal; where not, the message tells the first
// byte that differs and the bytes from there, escaped.
::testing::AssertionResult same_bytes(const std::string &actual, const std::string &expected);

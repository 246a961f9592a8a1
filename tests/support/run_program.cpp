#include "run_program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <fstream>
#include <ftw.h>
#include <sched.h>
#include <iterator>
#include <spawn.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

// Returns a descriptor at offset 0 that the caller must close; drain does so for the output files.
int memory_file(const std::string &content)
{
    const int fd = memfd_create("run_program", 0);
    if (fd < 0)
        std::abort();
    std::size_t done = 0;
    // write may take only part of the content, so the loop goes on from what was taken.
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0)
            std::abort();
        done += static_cast<std::size_t>(n);
    }
    // The child's duplicate shares this offset; without the rewind it would start at the end and
    // read nothing.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string drain(int fd)
{
    std::string content;
    // The child wrote through a duplicate that shares this offset, so it now stands after the
    // output.
    lseek(fd, 0, SEEK_SET);
    char block[65536];
    ssize_t n = 0;
    while ((n = read(fd, block, sizeof block)) > 0)
        content.append(block, static_cast<std::size_t>(n));
    close(fd);
    return content;
}

// Inherited entries whose name is overridden are dropped, not just followed by the new one, since
// getenv would find the first of two.
std::vector<std::string> merged_environment(const std::vector<std::string> &overrides)
{
    std::vector<std::string> merged;
    for (char **entry = environ; *entry; ++entry) {
        const std::string item = *entry;
        const std::string name = item.substr(0, item.find('='));
        bool replaced = false;
        for (const std::string &o : overrides)
            replaced = replaced || o.substr(0, o.find('=')) == name;
        if (!replaced)
            merged.push_back(item);
    }
    merged.insert(merged.end(), overrides.begin(), overrides.end());
    return merged;
}

// The result points into the strings, which must outlive it and stay unchanged. The closing null
// is what posix_spawn needs; an empty list gives that null alone.
std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> result;
    for (std::string &s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// PEEKTOOLS_TEST_WRAPPER (e.g. "valgrind --error-exitcode=99 ...") is put in
// front of our own programs, not of the system tools the tests also run.
// Runs that set the program's own name are not wrapped: a wrapper cannot pass it on.
std::vector<std::string> wrapped(const program_run &run)
{
    std::vector<std::string> args = run.args;
    const char *wrapper = std::getenv("PEEKTOOLS_TEST_WRAPPER");
    if (!wrapper || !*wrapper || args.empty() || !run.argv0.empty() || run.empty_argv)
        return args;
    // Without a slash rfind gives npos, and npos + 1 is 0, so the whole name is kept.
    const std::string program = args[0].substr(args[0].rfind('/') + 1);
    if (program != "patchpeek" && program != "chunkmend" && program != "chunkmend-movbe" &&
        program != "typelibneeds")
        return args;
    std::vector<std::string> words;
    std::string word;
    // The final NUL counts as a separator, so the last word is stored too. Repeated spaces make no
    // empty words, and quotes have no special meaning.
    for (const char *c = wrapper;; ++c) {
        if (*c == ' ' || *c == '\0') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
            if (!*c)
                break;
        } else {
            word += *c;
        }
    }
    args.insert(args.begin(), words.begin(), words.end());
    return args;
}

// Waits for the child until the deadline; past it, kills the child's process group
// (its own children too) and reaps it. Output goes to memory files, not pipes, so
// nothing a grandchild keeps open can hold us up.
bool wait_with_deadline(pid_t pid, int deadline_ms, int &status)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(deadline_ms);
    // Doubles from 200 microseconds up to 20 ms, so short runs are noticed quickly and long ones
    // cost few wakeups.
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        // waitpid returns 0 while the child still runs. This is tested before the deadline, so a
        // child found finished is not counted as late.
        if (done == pid || (done < 0 && errno != EINTR))
            return true;
        if (clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
    // The negative number addresses the group, whose id is the child's pid only because
    // run_program asks for a new group.
    kill(-pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return false;
}

// The file named as standard input, at its offset.
int opened_input_file(const program_run &run)
{
    const int fd = open(run.stdin_path, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        std::abort();
    // O_NONBLOCK only kept the open of a FIFO from blocking.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (run.stdin_offset != 0 && lseek(fd, run.stdin_offset, SEEK_SET) < 0)
        std::abort();
    return fd;
}

// A pipe holding all of the input, its writing end closed: the input must fit in
// the pipe's 64 KiB, as nothing writes while the program runs.
int piped_input(const std::string &input)
{
    int ends[2];
    if (pipe(ends) != 0 || input.size() > 65536 ||
        write(ends[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        std::abort();
    close(ends[1]);
    return ends[0];
}

int standard_input(const program_run &run)
{
    if (run.stdin_path)
        return opened_input_file(run);
    if (run.stdin_pipe)
        return piped_input(run.input);
    return memory_file(run.input);
}

struct standard_fds {
    int in, out, err;
};

void redirect_standard_streams(posix_spawn_file_actions_t &actions, const program_run &run,
                               const standard_fds &fds)
{
    if (run.close_stdin)
        posix_spawn_file_actions_addclose(&actions, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, fds.in, 0);
    if (run.close_stdout)
        posix_spawn_file_actions_addclose(&actions, 1);
    else if (run.stdout_path)
        posix_spawn_file_actions_addopen(&actions, 1, run.stdout_path, O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, fds.out, 1);
    posix_spawn_file_actions_adddup2(&actions, fds.err, 2);
}

// The arguments the program is given: the command's, under the name it is to see.
std::vector<std::string> visible_args(const program_run &run,
                                      const std::vector<std::string> &command)
{
    std::vector<std::string> args = command;
    if (!run.argv0.empty())
        args[0] = run.argv0;
    if (run.empty_argv)
        args.clear();
    return args;
}

// Binds this thread, and so a program that it starts, to the first of the
// processors that it may run on, which saved keeps to give back; false where
// they cannot be told.
bool bind_to_one_processor(cpu_set_t &saved)
{
    CPU_ZERO(&saved);
    if (sched_getaffinity(0, sizeof saved, &saved) != 0)
        return false;
    cpu_set_t first;
    CPU_ZERO(&first);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&first) == 0; ++cpu) {
        if (CPU_ISSET(cpu, &saved))
            CPU_SET(cpu, &first);
    }
    return sched_setaffinity(0, sizeof first, &first) == 0;
}

// Starts the command with its standard streams on fds, in a process group of its
// own; returns posix_spawn's error, or 0.
int spawn(const program_run &run, const std::vector<std::string> &command, const standard_fds &fds,
          pid_t &pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    redirect_standard_streams(actions, run, fds);
    if (run.working_dir)
        posix_spawn_file_actions_addchdir_np(&actions, run.working_dir);
    // A group of its own, so that a hung program is killed with all it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<std::string> args = visible_args(run, command);
    std::vector<std::string> env = merged_environment(run.environment);
    std::vector<char *> argv = pointers(args);
    std::vector<char *> envp = pointers(env);

    // The program inherits the limit, which this test's process takes back after.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (run.most_open_files > 0) {
        const rlimit lower{static_cast<rlim_t>(run.most_open_files), files.rlim_max};
        setrlimit(RLIMIT_NOFILE, &lower);
    }
    // So with the processors that it may run on.
    cpu_set_t processors;
    const bool bound = run.one_processor && bind_to_one_processor(processors);
    const int spawned =
        posix_spawn(&pid, command[0].c_str(), &actions, &attributes, argv.data(), envp.data());
    if (run.most_open_files > 0)
        setrlimit(RLIMIT_NOFILE, &files);
    if (bound)
        sched_setaffinity(0, sizeof processors, &processors);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return spawned;
}

// Waits for the program until its deadline, then takes what it wrote and how it ended.
program_result wait_and_collect(pid_t pid, const program_run &run, const std::string &program,
                                const standard_fds &fds)
{
    program_result result{};
    int status = 0;
    if (!wait_with_deadline(pid, run.deadline_ms, status)) {
        result.timed_out = true;
        ADD_FAILURE() << program << " timed out after " << run.deadline_ms << " ms";
    }
    result.out = drain(fds.out);
    result.err = drain(fds.err);
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

} // namespace

bool programs_are_wrapped()
{
    const char *wrapper = std::getenv("PEEKTOOLS_TEST_WRAPPER");
    return wrapper && *wrapper;
}

// Without a wrapper each index runs; with one and a stride of 10, only 0, 10, 20 and so on. The
// stride must not be 0.
bool runs_in_sample(std::size_t index, std::size_t stride)
{
    return !programs_are_wrapped() || index % stride == 0;
}

program_result run_program(const program_run &run)
{
    standard_fds fds{};
    fds.out = memory_file("");
    fds.err = memory_file("");
    fds.in = standard_input(run);
    const std::vector<std::string> command = wrapped(run);
    pid_t pid = 0;
    const int spawned = spawn(run, command, fds, pid);
    close(fds.in);
    if (spawned != 0) {
        program_result result{};
        result.err = std::string("spawn failed: ") + std::strerror(spawned);
        result.exit_status = -1;
        close(fds.out);
        close(fds.err);
        return result;
    }
    return wait_and_collect(pid, run, command[0], fds);
}

program_result run_args(const std::vector<std::string> &args)
{
    program_run run;
    run.args = args;
    return run_program(run);
}

scratch_dir::scratch_dir()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/peektools-test.XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    if (!mkdtemp(pattern.data()))
        std::abort();
    path = pattern;
}

scratch_dir::~scratch_dir()
{
    // FTW_DEPTH visits the contents before their directory, which remove needs to be empty.
    // FTW_PHYS keeps links from being followed, so their targets survive.
    nftw(
        path.c_str(),
        [](const char *name, const struct stat *, int, struct FTW *) { return remove(name); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

bool write_file(const std::string &path, const std::string &content)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    return static_cast<bool>(file);
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_file(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string with_path(const std::string &text, const std::string &path)
{
    std::string out;
    for (const char c : text)
        out += c == '@' ? path : std::string(1, c);
    return out;
}

std::string needed_libraries(const char *path)
{
    const program_result dynamic = run_args({"/usr/bin/readelf", "-d", path});
    std::string needed;
    for (std::size_t at = dynamic.out.find("Shared library: ["); at != std::string::npos;
         at = dynamic.out.find("Shared library: [", at + 1)) {
        // 17 is the length of the text searched for, so start is the first character of the name.
        const std::size_t start = at + 17;
        needed += dynamic.out.substr(start, dynamic.out.find(']', start) - start) + " ";
    }
    return needed;
}

program_result expect_run(const std::string &program, const cli_case &c, program_run run)
{
    SCOPED_TRACE(c.name);
    run.args.insert(run.args.begin(), program);
    run.args.insert(run.args.end(), c.args.begin(), c.args.end());
    run.input = c.input;
    run.environment.insert(run.environment.end(), c.environment.begin(), c.environment.end());
    const program_result result = run_program(run);
    EXPECT_TRUE(same_bytes(result.out, c.out));
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.signal, 0);
    return result;
}

namespace {

std::string escaped(const std::string &bytes)
{
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // The backslash is escaped as well, so that a literal \x0a in the data cannot be mistaken
        // for a newline byte.
        if (b == '\\' || b < 0x20 || b >= 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

::testing::AssertionResult same_bytes(const std::string &actual, const std::string &expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    // When one string is the start of the other, k ends at the shorter length and that excerpt is
    // empty: "abc" against "abcd" gives k = 3, "" and "d".
    std::size_t k = 0;
    while (k < actual.size() && k < expected.size() && actual[k] == expected[k])
        ++k;
    return ::testing::AssertionFailure()
           << "the bytes differ from byte " << k << " on (" << actual.size() << " bytes, "
           << expected.size() << " expected): \"" << escaped(actual.substr(k, 40)) << "\" where \""
           << escaped(expected.substr(k, 40)) << "\" was expected";
}

// chunkmend [--check] [-v] [FILE]...: repairs the length of iTXt chunks in PNG
// files in place, or filters standard input to standard output when no FILE is given.
#include "file_mend.h"
#include "itxt_mend.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int status_success = 0;
constexpr int status_failure = 1;    // a file or the stream failed, or a file holds damage
constexpr int status_difference = 1; // --check: something to repair or damage, as cmp's 1
constexpr int status_usage = 2;      // a usage error, a terminal refused among them
constexpr int status_trouble = 2;    // --check: a file, the stream or the output failed, as cmp's 2

// Each build names itself as it is installed: chunkmend or chunkmend-movbe.
const char usage_text[] =
    "Usage: " CHUNKMEND_NAME " [--check] [-v] [FILE]...\n"
    "Repair the length of iTXt chunks in PNG files, guided by each chunk's CRC.\n"
    "\n"
    "With no FILE, or when FILE is -, filter standard input to standard output.\n"
    "Otherwise repair each FILE in place: only the 4-byte length fields that are\n"
    "repaired change, and a file with nothing to repair is not written at all.\n"
    "\n"
    "  --check        print the name of each FILE that needs repair; write nothing\n"
    "  -v, --verbose  tell each iTXt chunk's fate on standard error (without it, only\n"
    "                 the chunks that no repair can mend, and files cut short)\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Exit status: 0 success, 1 a file or the stream failed, or a FILE still holds\n"
    "damage that no repair can mend, 2 a usage error.\n"
    "With --check: 0 every iTXt chunk sound and the file whole, 1 something to repair\n"
    "or damage that no repair can mend, 2 trouble.\n";

struct command_line {
    bool check;
    bool verbose;
    bool help;
    bool version;
    int first_operand; // argv index of the first FILE
    int operand_count;
};

int usage_error(const char *message, const char *argument)
{
    std::fprintf(stderr, CHUNKMEND_NAME ": %s '%s'\n", message, argument);
    std::fputs("Try '" CHUNKMEND_NAME " --help' for more information.\n", stderr);
    return status_usage;
}

// Options may stand anywhere before "--". The operands are gathered, in their
// order, from argv[1] on. Returns a status when parsing ends the run, else -1.
int parse_command_line(int argc, char **argv, command_line &line)
{
    line = {false, false, false, false, 1, 0};
    bool options_done = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (!options_done && std::strcmp(argument, "--") == 0) {
            options_done = true;
        } else if (!options_done && argument[0] == '-' && argument[1] != '\0') {
            if (std::strcmp(argument, "--check") == 0) {
                line.check = true;
            } else if (std::strcmp(argument, "-v") == 0 ||
                       std::strcmp(argument, "--verbose") == 0) {
                line.verbose = true;
            } else if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) {
                line.help = true;
            } else if (std::strcmp(argument, "--version") == 0) {
                line.version = true;
            } else {
                return usage_error(argument[1] == '-' ? "unrecognized option" : "invalid option",
                                   argument);
            }
        } else {
            argv[kept++] = argv[i];
        }
    }
    line.operand_count = kept - 1;
    return -1;
}

// Descriptors 0, 1 and 2 are kept open, so that no file opened later takes
// their place; one that was closed is opened on /dev/null the wrong way round,
// so that using it still fails (as gnulib's stdopen does).
void keep_standard_descriptors_taken()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

int report_error(const char *what, int error)
{
    std::fprintf(stderr, CHUNKMEND_NAME ": %s: %s\n", what, std::strerror(error));
    return status_failure;
}

// Standard output is closed once, at the end. A failed write reported there
// makes the run a failure.
bool close_stdout(int &status)
{
    errno = 0;
    const bool failed_before = std::ferror(stdout) != 0;
    if (std::fclose(stdout) == 0 && !failed_before)
        return true;
    report_error("write error", errno != 0 ? errno : EIO);
    status = status_failure;
    return false;
}

// The exit status that what a run found gives, over files or in a stream checked.
// --check, as cmp: 2 for trouble (a file could not be read), 1 for a difference (a
// repair to make, damage to know of), else 0. Repairing files: 1 when one failed
// or holds damage that no repair can mend, else 0. The callers decide the rest: a
// usage error, the stream's own errors, and standard output that fails at its close.
int run_status(bool check, bool trouble, bool repair, bool damage)
{
    if (check) {
        return trouble ? status_trouble : repair || damage ? status_difference : status_success;
    }
    return trouble || damage ? status_failure : status_success;
}

struct stream_watch {
    fate_teller teller;
    file_report damage; // what no repair can mend, counted as for a file
};

// The stream's fates: every one with -v; when checking, those that no repair can
// mend even without it, as a file tells them.
void take_fate_of_stream(void *context, const itxt_fate &fate)
{
    stream_watch &watch = *static_cast<stream_watch *>(context);
    if (is_unmendable(fate))
        count_damage(watch.damage, fate);
    tell_fate(watch.teller, fate);
}

int filter(bool check, bool verbose)
{
    if (!check && isatty(STDOUT_FILENO)) {
        std::fputs(CHUNKMEND_NAME ": refusing to write binary data to a terminal\n"
                                  "Try '" CHUNKMEND_NAME " --help' for more information.\n",
                   stderr);
        return status_usage;
    }
    if (isatty(STDIN_FILENO)) {
        std::fputs(CHUNKMEND_NAME ": refusing to read binary data from a terminal\n"
                                  "Try '" CHUNKMEND_NAME " --help' for more information.\n",
                   stderr);
        return status_usage;
    }
    // The stream is written from the filter's own buffer in large blocks; through
    // stdio's buffer each would take two writes.
    if (!check)
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    mend_settings settings;
    settings.out = check ? nullptr : stdout;
    stream_watch watch{{"-", verbose, 0, 0}, {}};
    // The filter tells nothing without -v.
    if (verbose || check)
        settings.sink = {take_fate_of_stream, &watch};
    const mend_result result = mend_stream(stdin, settings);
    tell_untold(watch.teller);
    if (check) {
        // A stream's check writes nothing but its name, "-", when it needs repair.
        if (result.outcome != mend_outcome::success) {
            report_error("read error", result.error);
            return status_trouble;
        }
        watch.damage.cut_short = !result.reached_iend;
        if (watch.damage.cut_short)
            tell_cut_short("-");
        if (result.repaired > 0)
            std::puts("-");
        int status = run_status(true, false, result.repaired > 0, holds_damage(watch.damage));
        if (!close_stdout(status))
            status = status_trouble;
        return status;
    }
    if (result.outcome == mend_outcome::write_error)
        return report_error("write error", result.error);
    errno = 0;
    if (std::fclose(stdout) != 0)
        return report_error("write error", errno != 0 ? errno : EIO);
    if (result.outcome == mend_outcome::read_error)
        return report_error("read error", result.error);
    return status_success;
}

// One cause of damage in the summary, "no length matches its CRC" or, for
// several chunks, "... their CRCs", after those before it.
void append_cause(char *line, std::size_t size, std::uint64_t count, const char *one,
                  const char *several)
{
    if (count == 0)
        return;
    const std::size_t used = std::strlen(line);
    std::snprintf(line + used, size - used, "%s%s", line[used - 1] == ' ' ? "" : ", ",
                  count == 1 ? one : several);
}

// "PATH: repaired 1 iTXt chunk; 1 left as it is: no length matches its CRC", and
// "; ends before its IEND chunk" for a file cut short.
void print_summary(const char *path, const file_report &report)
{
    const std::uint64_t left = report.unmatched + report.over_limit + report.cut_off;
    std::printf("%s: ", path);
    if (report.repaired > 0) {
        std::printf("repaired %llu iTXt %s", static_cast<unsigned long long>(report.repaired),
                    report.repaired == 1 ? "chunk" : "chunks");
    }
    if (left > 0) {
        char causes[256] = " ";
        append_cause(causes, sizeof causes, report.unmatched, "no length matches its CRC",
                     "no length matches their CRCs");
        append_cause(causes, sizeof causes, report.over_limit,
                     "its declared length is over the limit and its CRC does not match",
                     "their declared lengths are over the limit and their CRCs do not match");
        append_cause(causes, sizeof causes, report.cut_off, "cut off by the end of the file",
                     "cut off by the end of the file");
        std::printf("%s%llu%s %s:%s", report.repaired > 0 ? "; " : "",
                    static_cast<unsigned long long>(left),
                    report.repaired > 0 ? ""
                    : left == 1         ? " iTXt chunk"
                                        : " iTXt chunks",
                    left == 1 ? "left as it is" : "left as they are", causes);
    }
    if (report.cut_short)
        std::printf("%sends before its IEND chunk", report.repaired > 0 || left > 0 ? "; " : "");
    std::putchar('\n');
}

int mend_files(char **paths, int count, bool check, bool verbose)
{
    // A file size limit fails the write (EFBIG) instead of killing us mid-file.
    std::signal(SIGXFSZ, SIG_IGN);
    bool any_failed = false;
    bool any_repair = false;
    bool any_damage = false;
    for (int i = 0; i < count; ++i) {
        const file_report report = mend_file(paths[i], check, verbose);
        if (report.outcome == file_outcome::failed) {
            any_failed = true;
            continue;
        }
        const bool repaired = report.outcome == file_outcome::repaired;
        any_repair = any_repair || repaired;
        any_damage = any_damage || holds_damage(report);
        if (check && repaired)
            std::printf("%s\n", paths[i]);
        if (!check && (repaired || holds_damage(report)))
            print_summary(paths[i], report);
    }
    int status = run_status(check, any_failed, any_repair, any_damage);
    if (!close_stdout(status) && check)
        status = status_trouble;
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    keep_standard_descriptors_taken();
    command_line line{};
    const int parsed = parse_command_line(argc, argv, line);
    if (parsed >= 0)
        return parsed;
    if (line.help) {
        std::fputs(usage_text, stdout);
        int status = status_success;
        close_stdout(status);
        return status;
    }
    if (line.version) {
        std::puts(CHUNKMEND_NAME " " PEEKTOOLS_VERSION);
        int status = status_success;
        close_stdout(status);
        return status;
    }
    char **operands = argv + line.first_operand;
    if (line.operand_count == 0 || (line.operand_count == 1 && std::strcmp(operands[0], "-") == 0))
        return filter(line.check, line.verbose);
    for (int i = 0; i < line.operand_count; ++i) {
        if (std::strcmp(operands[i], "-") == 0)
            return usage_error("standard input cannot be mixed with files:", "-");
    }
    return mend_files(operands, line.operand_count, line.check, line.verbose);
}

// chunkmend's file mode and command line, both builds: real PNG files written by
// Pillow, whose iTXt lengths the tests shorten, repaired in place, and streams
// built here.
#include "fixtures.h"
#include "chunkmend_builds.h"
#include "random_streams.h"
#include "reference_mend.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace fixtures;

// PNG files as Pillow writes them: a plain and a compressed iTXt chunk each, and
// a larger noisy image for writes that fail partway.
struct pillow_files {
    // Each member holds the whole content of a file, not a path, so tests can alter a copy and
    // compare results with the original bytes.
    std::string plain, zipped, large;
};

// Makes the three files on the first call and hands out the same strings afterwards, so Python
// runs once for all tests of this process. The result is const: a test that needs a damaged file
// builds its own with shortened().
const pillow_files &pillow()
{
    // The lambda is the initializer of a function-local static, which C++ runs exactly once. The
    // files are read into strings before the scratch directory's scope ends, so nothing later
    // depends on the paths.
    static const pillow_files files = [] {
        scratch_dir dir;
        const std::string script =
            "import random, sys\n"
            "from PIL import Image, PngImagePlugin\n"
            "def save(name, size, zip, noise):\n"
            "    image = Image.new('RGB', size, (10, 200, 30))\n"
            "    if noise:\n"
            "        rng = random.Random(1)\n"
            "        image.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256))\n"
            "                       for _ in range(size[0] * size[1])])\n"
            "    info = PngImagePlugin.PngInfo()\n"
            "    info.add_itxt('Comment', 'a comment, in words ' * 5, lang='en', tkey='Kommentar', "
            "zip=zip)\n"
            "    info.add_itxt('Author', 'somebody', zip=zip)\n"
            "    image.save(sys.argv[1] + '/' + name, pnginfo=info)\n"
            "save('plain.png', (8, 8), False, False)\n"
            "save('zipped.png', (8, 8), True, False)\n"
            "save('large.png', (300, 300), False, True)\n";
        // With -c, the argument after the script becomes sys.argv[1], which is where the script
        // saves its files.
        const program_result made = run_args({"/usr/bin/python3", "-c", script, dir.path});
        // ASSERT_EQ would not compile here, as it returns void and the lambda returns a value. A
        // failed script is noted here with its error text, and SetUp then stops each test whose
        // plain file is empty.
        EXPECT_EQ(made.exit_status, 0) << made.err;
        return pillow_files{read_file(dir.file("plain.png")), read_file(dir.file("zipped.png")),
                            read_file(dir.file("large.png"))};
    }();
    return files;
}

// The file with each iTXt length shortened by `by`.
std::string shortened(const std::string &png, std::uint32_t by)
{
    std::string out = png;
    // Byte 8 is the first after the PNG signature. The condition keeps the 4-byte length and the
    // 4-byte type readable, so a tail shorter than a chunk header ends the walk.
    for (std::size_t at = 8; at + 8 <= out.size();) {
        const auto *p = reinterpret_cast<const unsigned char *>(out.data() + at);
        const std::uint32_t length =
            std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
        // Only the length field changes. Data and CRC stay those of the full chunk, and that CRC
        // is what makes the true length findable again. The subtraction is unsigned, so `by` must
        // not exceed the length of an iTXt chunk; the callers here pass 1 to 3.
        if (out.compare(at + 4, 4, "iTXt") == 0)
            out.replace(at, 4, be32(length - by));
        // Steps by the length read before the change, since the data has not moved. The 12 is
        // length, type and CRC at 4 bytes each: an IHDR of 13 bytes at 8 puts the next chunk at 8
        // + 12 + 13 = 33.
        at += 12 + length;
    }
    return out;
}

// What a run could disturb in a file. The inode shows whether the file was replaced by a new one,
// and the modification time whether it was written at all, even with the same bytes.
struct file_state {
    ino_t inode;
    timespec mtime;
    mode_t mode;
    std::string content;
};

// Uses lstat, so for a symlink the inode, time and mode are those of the link itself. The symlink
// case of KeepsEverythingButTheLengths relies on this to see that the link is still a link.
file_state state_of(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return {st.st_ino, st.st_mtim, st.st_mode, read_file(path)};
}

// True only if the file was neither replaced nor written: times are compared down to the
// nanosecond, so rewriting identical bytes counts as a change. The mode is not compared; a test
// that cares about it must look at it itself.
bool same_file(const file_state &a, const file_state &b)
{
    return a.inode == b.inode && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec && a.content == b.content;
}

// Lists a directory through ls -A, which includes dot files but not "." and "..", so a hidden
// temporary file left by a run is counted as well.
std::vector<std::string> names_in(const std::string &dir)
{
    const program_result listing = run_args({"/bin/ls", "-A", dir});
    std::vector<std::string> names;
    std::size_t start = 0;
    // Each name ends with a newline, so the loop stops when no further newline is found, and an
    // empty directory gives an empty list. A name that itself contained a newline would be split
    // in two.
    for (std::size_t end; (end = listing.out.find('\n', start)) != std::string::npos;
         start = end + 1)
        names.push_back(listing.out.substr(start, end - start));
    return names;
}

// Every test of this fixture runs once per entry of `builds`; GetParam() gives the path of the
// executable and the name it uses for itself in messages.
class ChunkmendFiles : public ::testing::TestWithParam<build> {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, and googletest then leaves out the test body, so a build
        // that needs a missing CPU instruction is never started.
        if (!runs_here(GetParam()))
            GTEST_SKIP() << "this CPU has no movbe: chunkmend-movbe cannot run here";
        ASSERT_FALSE(pillow().plain.empty());
    }

    // Runs the build under test with these arguments. The vector is taken by value because the
    // program's path is inserted at its front; the caller's list stays as it was, which matters
    // where it is used again for comparing.
    program_result run(std::vector<std::string> args)
    {
        args.insert(args.begin(), GetParam().path);
        return run_args(args);
    }
};

// A sound file stands between two damaged ones, which shows both that it is passed over in silence
// and that the call goes on after it.
TEST_P(ChunkmendFiles, RepairsSeveralFilesInPlace)
{
    scratch_dir dir;
    write_file(dir.file("plain.png"), shortened(pillow().plain, 3));
    write_file(dir.file("zipped.png"), shortened(pillow().zipped, 1));
    write_file(dir.file("good.png"), pillow().plain);
    // Taken before the run, so that the comparison at the end also covers the inode and the
    // modification time of the file that needs nothing.
    const file_state good_before = state_of(dir.file("good.png"));

    const program_result result =
        run({dir.file("plain.png"), dir.file("good.png"), dir.file("zipped.png")});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Only repaired files get a line, in the order of the operands. Both Pillow files hold two
    // iTXt chunks and shortened() changes each, hence the 2.
    EXPECT_EQ(result.out, dir.file("plain.png") + ": repaired 2 iTXt chunks\n" +
                              dir.file("zipped.png") + ": repaired 2 iTXt chunks\n");
    EXPECT_TRUE(same_bytes(read_file(dir.file("plain.png")), pillow().plain));
    EXPECT_TRUE(same_bytes(read_file(dir.file("zipped.png")), pillow().zipped));
    EXPECT_TRUE(same_file(state_of(dir.file("good.png")), good_before));
    // Exactly the three files that were put there: a temporary or backup file left in the
    // directory would make this count larger.
    EXPECT_EQ(names_in(dir.path).size(), 3u);
}

// A repair writes the length fields where they are: the file keeps its inode, mode,
// extended attributes, hard links and the bytes after IEND, and a symlink stays one.
TEST_P(ChunkmendFiles, KeepsEverythingButTheLengths)
{
    // One row per property. `prepare` gives the damaged file the property before the run, and
    // `check` looks for it afterwards; what holds for every row, such as the content and the
    // inode, is tested in the loop.
    struct keep_case {
        const char *name;
        std::function<void(const scratch_dir &, const std::string &)> prepare;
        std::function<void(const scratch_dir &, const std::string &)> check;
        std::string after_iend = "";
        std::string operand = ""; // the name given, if not the file's own
    };
    const keep_case cases[] = {
        {"inode_and_mode",
         [](const scratch_dir &, const std::string &file) { chmod(file.c_str(), 0640); },
         [](const scratch_dir &, const std::string &file) {
             // The mask keeps the permission, set-id and sticky bits and drops the file type bits
             // that st_mode also carries.
             EXPECT_EQ(state_of(file).mode & 07777, 0640u);
         }},
        {"extended_attribute",
         [](const scratch_dir &, const std::string &file) {
             // The size 6 covers "camera" without its NUL, so getxattr must later return 6 as
             // well.
             ASSERT_EQ(setxattr(file.c_str(), "user.origin", "camera", 6, 0), 0)
                 << std::strerror(errno);
         },
         [](const scratch_dir &, const std::string &file) {
             // Filled with zeros because the stored value has no NUL of its own; the seventh byte
             // ends the string for EXPECT_STREQ.
             char value[16] = {};
             EXPECT_EQ(getxattr(file.c_str(), "user.origin", value, sizeof value), 6);
             EXPECT_STREQ(value, "camera");
         }},
        {"hard_link",
         [](const scratch_dir &dir, const std::string &file) {
             ASSERT_EQ(link(file.c_str(), dir.file("other-name.png").c_str()), 0);
         },
         [](const scratch_dir &dir, const std::string &) {
             // Both names lead to one inode, so the repair must show through the other name. If
             // the program wrote a new file and renamed it over the old one, this name would still
             // hold the shortened lengths.
             EXPECT_TRUE(same_bytes(read_file(dir.file("other-name.png")), pillow().plain));
         }},
        {"bytes_after_iend", [](const scratch_dir &, const std::string &) {},
         [](const scratch_dir &, const std::string &) {}, "bytes after IEND are kept"},
        {"through_a_symlink",
         [](const scratch_dir &dir, const std::string &) {
             // The target is relative, and is resolved from the directory that holds the link, so
             // it means photo.png in the same scratch directory.
             ASSERT_EQ(symlink("photo.png", dir.file("link.png").c_str()), 0);
         },
         [](const scratch_dir &dir, const std::string &) {
             EXPECT_TRUE(S_ISLNK(state_of(dir.file("link.png")).mode));
         },
         "", "link.png"},
    };
    for (const keep_case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each row, so the extra names that one row creates cannot meet those
        // of the next.
        scratch_dir dir;
        const std::string file = dir.file("photo.png");
        write_file(file, shortened(pillow().plain, 2) + c.after_iend);
        c.prepare(dir, file);
        const file_state before = state_of(file);
        // The program reports the name it was given, so in the symlink row the expected line names
        // link.png although the bytes change in photo.png.
        const std::string operand = dir.file(c.operand.empty() ? "photo.png" : c.operand);
        const program_result result = run({operand});
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.out, operand + ": repaired 2 iTXt chunks\n");
        // Compared through the file's own name in every row. The expected content is the original
        // plus the trailing bytes, so neither a lost tail nor a repair in the wrong place would
        // pass.
        EXPECT_TRUE(same_bytes(read_file(file), pillow().plain + c.after_iend));
        EXPECT_EQ(state_of(file).inode, before.inode);
        c.check(dir, file);
    }
}

// With --check the damaged file's name goes to standard output in place of a repair. The exit
// status separates nothing to repair (0), something to repair (1) and trouble with a file (2).
TEST_P(ChunkmendFiles, CheckReportsWithoutWriting)
{
    scratch_dir dir;
    write_file(dir.file("broken.png"), shortened(pillow().zipped, 2));
    write_file(dir.file("good.png"), pillow().zipped);
    const file_state broken_before = state_of(dir.file("broken.png"));
    struct check_case {
        const char *name;
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    // A sound file is not named. In trouble_wins the missing file raises the status to 2, yet the
    // file that needs repair is still named.
    const check_case cases[] = {
        {"something_to_repair",
         {"--check", dir.file("good.png"), dir.file("broken.png")},
         dir.file("broken.png") + "\n",
         1},
        {"nothing_to_repair", {"--check", dir.file("good.png")}, "", 0},
        {"trouble_wins",
         {"--check", dir.file("broken.png"), dir.file("missing.png")},
         dir.file("broken.png") + "\n",
         2},
    };
    for (const check_case &c : cases) {
        SCOPED_TRACE(c.name);
        const program_result result = run(c.args);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.exit_status, c.status) << result.err;
    }
    // Compared once after all rows, as broken.png is checked in two of them. The modification time
    // would betray a write even if the bytes came out the same.
    EXPECT_TRUE(same_file(state_of(dir.file("broken.png")), broken_before));
}

// Files that are refused or cannot be read are reported and left as they are;
// the other files of the call are still repaired.
TEST_P(ChunkmendFiles, RefusesWhatItCannotRepair)
{
    scratch_dir dir;
    const std::string broken = shortened(pillow().plain, 2);
    // The name ends in .png but the content does not begin with a PNG signature: what decides is
    // the content.
    write_file(dir.file("text.png"), "not a png at all");
    ASSERT_EQ(mkdir(dir.file("folder.png").c_str(), 0755), 0);
    write_file(dir.file("last.png"), broken);

    // The one repairable file comes last, after three that fail for different reasons, so a call
    // that stopped at the first failure would be noticed.
    const program_result result = run({dir.file("text.png"), dir.file("missing.png"),
                                       dir.file("folder.png"), dir.file("last.png")});
    EXPECT_EQ(result.exit_status, 1);
    // One line for each refused operand, in operand order, each starting with the name this build
    // goes by. The status is 1 here, where --check would give 2 for a file it cannot open.
    EXPECT_EQ(result.err, std::string(GetParam().program) + ": " + dir.file("text.png") +
                              ": not a PNG file\n" + std::string(GetParam().program) + ": " +
                              dir.file("missing.png") + ": No such file or directory\n" +
                              std::string(GetParam().program) + ": " + dir.file("folder.png") +
                              ": not a regular file; left alone\n");
    EXPECT_EQ(result.out, dir.file("last.png") + ": repaired 2 iTXt chunks\n");
    EXPECT_EQ(read_file(dir.file("text.png")), "not a png at all");
    EXPECT_TRUE(same_bytes(read_file(dir.file("last.png")), pillow().plain));
}

// A file that the user may read but not write: checking it, or running over it
// when it needs nothing, is fine; repairing it is refused with its cause, even in
// a writable directory, and leaves it untouched. Root may write anything, so as
// root the program runs as nobody.
TEST_P(ChunkmendFiles, ReadOnlyFileIsRefusedForRepair)
{
    scratch_dir dir;
    // Anyone may write to this directory, so a refusal can only come from the mode of the file,
    // and a program that replaced the file by renaming could succeed where it must not.
    chmod(dir.path.c_str(), 0777);
    const std::string broken = dir.file("broken.png");
    const std::string good = dir.file("good.png");
    write_file(broken, shortened(pillow().plain, 1));
    write_file(good, pillow().plain);
    chmod(broken.c_str(), 0444);
    chmod(good.c_str(), 0444);
    const file_state before = state_of(broken);
    // The first element is the executable to start and the others are arguments that come before
    // those of the row. Run as an ordinary user, the list is just the program itself.
    std::vector<std::string> as_user = {GetParam().path};
    if (geteuid() == 0)
        as_user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                   GetParam().path};
    const cli_case cases[] = {
        {"repair_refused",
         {broken},
         "",
         "",
         std::string(GetParam().program) + ": " + broken + ": Permission denied\n",
         1},
        {"nothing_to_repair", {good}, "", "", "", 0},
        {"check", {"--check", broken}, "", broken + "\n", "", 1},
    };
    for (const cli_case &c : cases) {
        program_run run;
        // Skips the first element because it is passed to expect_run on its own. For an ordinary
        // user this leaves no arguments; for root it leaves the setpriv options and the path of
        // the program that setpriv is to start.
        run.args.assign(as_user.begin() + 1, as_user.end());
        expect_run(as_user.front(), c, run);
        EXPECT_TRUE(same_file(state_of(broken), before)) << c.name;
    }
    chmod(dir.path.c_str(), 0755);
}

// A run that stops between two repairs (here a file size limit of 51200 bytes,
// 100 blocks of sh, fails the second write) leaves the first done and the second
// not; the next run completes it to the bytes of one whole run. The repairs lie far apart, or
// close enough to be written together, across the limit.
TEST_P(ChunkmendFiles, InterruptedRunIsCompletedByTheNext)
{
    scratch_dir dir;
    const std::string file = dir.file("two.png");
    // The explicit size 12 keeps the NULs, at which a plain literal would end: 7 letters of
    // keyword, its terminator, the compression flag and method, and the two NULs that end an empty
    // language tag and an empty translated keyword.
    const std::string data = std::string("Comment\0\0\0\0\0", 12) + "two repairs, far apart";
    // The signature takes 8 bytes and an IHDR chunk 12 + 13, so the first chunk after `head`
    // starts at byte 33. The tests below count on this offset.
    const std::string head = png_signature() + png_chunk("IHDR", std::string(13, '\1'));
    // The third argument is the length to declare. The data has 34 bytes and the field says 31,
    // while the CRC is the one for all 34, so a repair turns this chunk into good_itxt exactly.
    const std::string short_itxt =
        png_chunk("iTXt", data, static_cast<std::int64_t>(data.size()) - 3);
    const std::string good_itxt = png_chunk("iTXt", data);
    const std::string iend = png_chunk("IEND", "");
    struct layout {
        std::size_t before; // IDAT data before the first repair
        std::size_t between;
    };
    // In the first layout the length fields stand at bytes 33 and 300091. In the second they stand
    // at 51095 and 51203: only 108 bytes apart, but on either side of the limit of 51200.
    for (const layout &c : {layout{0, 300000}, layout{51050, 50}}) {
        SCOPED_TRACE(c.before);
        const std::string before =
            c.before > 0 ? png_chunk("IDAT", std::string(c.before, 'y')) : "";
        const std::string between = png_chunk("IDAT", std::string(c.between, 'z'));
        // These two hold the layouts to their purpose: the first length field must end below the
        // limit and the second must start beyond it. A change of the texts or sizes above that
        // breaks this stops the test here.
        ASSERT_LT(head.size() + before.size() + 4, 51200u);
        ASSERT_GT(head.size() + before.size() + short_itxt.size() + between.size(), 51200u);
        // Written by the test process itself, which has no size limit; the limit is set only in
        // the shell started below.
        write_file(file, head + before + short_itxt + between + short_itxt + iend);

        // exec replaces the shell with the program, which keeps the limit; "$0" is the program's
        // path and "$@" the file. A write beyond the limit also raises SIGXFSZ, whose default
        // action ends a process, so the plain exit status expected below means that the program
        // survives the signal and sees the error.
        const program_result stopped = run_args(
            {"/bin/sh", "-c", "ulimit -f 100 && exec \"$0\" \"$@\"", GetParam().path, file});
        EXPECT_EQ(stopped.exit_status, 1);
        EXPECT_EQ(stopped.err, std::string(GetParam().program) + ": " + file +
                                   ": write error: File too large\n");
        // No summary line is printed for a file whose repair failed, although one of its lengths
        // has been written by then.
        EXPECT_EQ(stopped.out, "");
        EXPECT_TRUE(
            same_bytes(read_file(file), head + before + good_itxt + between + short_itxt + iend));

        const program_result completed = run({file});
        EXPECT_EQ(completed.exit_status, 0) << completed.err;
        // Counts only what this run changed: the first chunk was already right, so it is one
        // chunk, in the singular.
        EXPECT_EQ(completed.out, file + ": repaired 1 iTXt chunk\n");
        EXPECT_TRUE(
            same_bytes(read_file(file), head + before + good_itxt + between + good_itxt + iend));
    }
}

// -v tells each iTXt chunk's fate on standard error, the same way in file mode,
// with --check and in the filter, whose output stays as without it.
TEST_P(ChunkmendFiles, VerboseTellsEachFate)
{
    const std::string head = png_signature() + png_chunk("IHDR", std::string(13, '\1'));
    // 12 bytes of keyword and empty fields plus 10 of text make 22. The input below declares 4
    // fewer, which gives the expected "length 18 -> 22".
    const std::string comment = std::string("Comment\0\0\0\0\0", 12) + "some words";
    const std::string title = std::string("Title\0\0\0\0", 9) + "a title";
    // The keyword holds an escape character, a quote, a backslash, 0x7f and 0xff. Each must come
    // out as \x and two digits, so that bytes from a file can neither steer a terminal nor end the
    // quoted keyword early. The size 14 includes the closing NUL; with "data" the chunk has 18
    // bytes.
    const std::string control = std::string("XML\x1b[31m\"q\\\x7f\xff\0", 14) + "data";
    // The stored CRC is one bit off the right one. More than 499987 bytes follow in the stream, so
    // the search runs to its limit of max_itxt_length, not to the end of the input.
    const std::string hopeless =
        png_chunk_with_crc("iTXt", control, png_crc("iTXt" + control) ^ 1u);
    // Its length and CRC are right, but at 600000 it is above max_itxt_length, so it is copied
    // without a search.
    const std::string over = png_chunk("iTXt", std::string(600000, 'o'));
    // Keeps the 8 bytes of length and type and 20 of the 52 bytes of data. The keyword is complete
    // in those, so it can still be told.
    const std::string cut = png_chunk("iTXt", comment + std::string(30, 'c')).substr(0, 8 + 20);
    // The stream ends inside its last chunk and has no IEND, which is why --check and file mode
    // add a line for that after the fates.
    const std::string input =
        head + png_chunk("iTXt", comment, static_cast<std::int64_t>(comment.size()) - 4) +
        png_chunk("iTXt", title) + hopeless + over + cut;
    // The next chunk starts after the 22 bytes really there, not after the 18 declared: 33 + 12 +
    // 22 = 67. Reading on from the declared length would land inside the chunk.
    const std::size_t at_title = head.size() + 12 + comment.size();
    const std::size_t at_hopeless = at_title + 12 + title.size();
    const std::size_t at_over = at_hopeless + hopeless.size();
    const std::size_t at_cut = at_over + over.size();
    // Builds the expected lines for either name, the file's path or "-" for standard input, since
    // the wording must be the same in all modes.
    const auto lines = [&](const std::string &name) {
        return name + ": iTXt at byte 33, keyword \"Comment\": length 18 -> 22\n" + name +
               ": iTXt at byte " + std::to_string(at_title) +
               ", keyword \"Title\": length 16, as stored\n" + name + ": iTXt at byte " +
               std::to_string(at_hopeless) +
               ", keyword \"XML\\x1b[31m\\x22q\\x5c\\x7f\\xff\": length 18, no length up to 499987 "
               "matches its "
               "CRC; left as it is\n" +
               name + ": iTXt at byte " + std::to_string(at_over) +
               ": declared length 600000 is over 499987; copied as it is\n" + name +
               ": iTXt at byte " + std::to_string(at_cut) +
               ", keyword \"Comment\": length 52, cut off by the end of the input\n";
    };
    // Kept apart from `lines` because the filter does not say it: its row expects the fates alone,
    // and status 0.
    const auto cut_short = [](const std::string &name) {
        return name + ": ends before its IEND chunk\n";
    };
    scratch_dir dir;
    const std::string file = dir.file("fates.png");
    // The expected bytes come from the reference implementation, so the program is not measured
    // against its own output.
    const std::string repaired = reference::mend(input, true);
    struct verbose_case {
        const char *name;
        std::vector<std::string> args;
        bool from_stdin;
        std::string out, err;
        int status;
        std::string file_after;
    };
    const verbose_case cases[] = {
        {"check",
         {"--check", "-v", file},
         false,
         file + "\n",
         lines(file) + cut_short(file),
         1,
         input},
        {"filter", {"--verbose"}, true, repaired, lines("-"), 0, input},
        {"check_of_a_stream",
         {"--check", "--verbose", "-"},
         true,
         "-\n",
         lines("-") + cut_short("-"),
         1,
         input},
        // The sound chunk over the limit is no damage; the others are left as they are.
        {"file",
         {"-v", file},
         false,
         file + ": repaired 1 iTXt chunk; 2 left as they are: no length matches its CRC, cut off "
                "by the end of the file; ends before its IEND chunk\n",
         lines(file) + cut_short(file),
         1,
         repaired},
    };
    for (const verbose_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each row, because the file mode row changes it. The rows that read
        // standard input leave it as it is, which the last check of the loop confirms.
        write_file(file, input);
        program_run run;
        run.args = {GetParam().path};
        run.args.insert(run.args.end(), c.args.begin(), c.args.end());
        if (c.from_stdin)
            run.input = input;
        const program_result result = run_program(run);
        EXPECT_TRUE(same_bytes(result.out, c.out));
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exit_status, c.status);
        EXPECT_TRUE(same_bytes(read_file(file), c.file_after));
    }
}

// The keyword is the found data's, up to its first NUL or 79 bytes.
TEST_P(ChunkmendFiles, VerboseKeywordsAreTheFoundData)
{
    const std::string head = png_signature() + png_chunk("IHDR", std::string(13, '\1'));
    const std::string k79(79, 'k');
    struct keyword_case {
        const char *name;
        std::string data;
        std::int64_t declared;
        std::string line;
    };
    // In the first row the declared 3 bytes hold only "Com", yet the whole keyword must be told,
    // from the 12 bytes found. The other rows pass -1, with which the true length is declared: 79
    // + 2 = 81 with a NUL just after the longest keyword, and 100 with no NUL at all, where the
    // keyword is cut at 79.
    const keyword_case cases[] = {
        {"keyword_past_the_declared_data", std::string("Comment\0text", 12), 3,
         "keyword \"Comment\": length 3 -> 12"},
        {"keyword_of_79_bytes", k79 + std::string("\0t", 2), -1,
         "keyword \"" + k79 + "\": length 81, as stored"},
        {"no_nul_cut_at_79_bytes", std::string(100, 'k'), -1,
         "keyword \"" + k79 + "\": length 100, as stored"},
    };
    for (const keyword_case &c : cases) {
        SCOPED_TRACE(c.name);
        program_run run;
        run.args = {GetParam().path, "-v"};
        run.input = head + png_chunk("iTXt", c.data, c.declared) + png_chunk("IEND", "");
        const program_result result = run_program(run);
        EXPECT_EQ(result.err, "-: iTXt at byte 33, " + c.line + "\n");
        EXPECT_EQ(result.exit_status, 0);
    }
}

// A chunk that no length can mend is told in file mode and by --check even
// without -v, naming where its search stopped; the filter stays silent.
TEST_P(ChunkmendFiles, UnmendableChunksAreTold)
{
    const std::string head = png_signature() + png_chunk("IHDR", std::string(13, '\1'));
    const std::string data = std::string("Broken\0\0\0", 9) + "flipped!!";
    // This fixes the 30 in the expected message. The chunk starts at 33, its data at 41, and the
    // input ends at 33 + 30 + 12 = 75. The last four bytes that could be a CRC start at 71, and 71
    // - 41 = 30.
    const std::string input = head +
                              png_chunk_with_crc("iTXt", data, png_crc("iTXt" + data) ^ 0x100u) +
                              png_chunk("IEND", "");
    // The search compares lengths up to the last four bytes of the input.
    const std::string fate = ": iTXt at byte 33, keyword \"Broken\": length 18, no length up to "
                             "30 (the end of the input) matches its CRC; left as it is\n";
    scratch_dir dir;
    const std::string file = dir.file("broken.png");
    write_file(file, input);
    // Damage left makes the status 1; the filter keeps its statuses.
    const cli_case cases[] = {
        {"file",
         {file},
         "",
         file + ": 1 iTXt chunk left as it is: no length matches its CRC\n",
         file + fate,
         1},
        {"check", {"--check", file}, "", "", file + fate, 1},
        {"check_of_a_stream", {"--check"}, input, "", "-" + fate, 1},
        {"filter", {}, input, input, "", 0},
        {"filter_verbose", {"-v"}, input, input, "-" + fate, 0},
    };
    for (const cli_case &c : cases) {
        expect_run(GetParam().path, c);
        // No row may change the file, file mode included: with no length found there is nothing to
        // write.
        EXPECT_TRUE(same_bytes(read_file(file), input)) << c.name;
    }
}

// --check says 0 only for a whole file whose iTXt chunks are all sound: damage
// that no repair can mend, and a file cut short, make it 1 with a line each on
// standard error; file mode says the same with its summary.
TEST_P(ChunkmendFiles, CheckCountsDamageNoRepairCanMend)
{
    const std::string head = png_signature() + png_chunk("IHDR", std::string(13, '\1'));
    const std::string iend = png_chunk("IEND", "");
    // The declared data would run far past the end of the input, so the real IEND chunk counts as
    // part of it. That is why this row also expects the file to end before its IEND.
    const std::string huge = be32(0x7fffffffu) + "iTXt" + "Comment" + std::string(40, 'x');
    const std::string sound_over_limit = png_chunk("iTXt", std::string(600000, 'o'));
    // As long as the sound one, with one bit of the CRC changed. Both are copied without a search;
    // only the CRC decides whether such a chunk counts as damage.
    const std::string damaged_over_limit = png_chunk_with_crc(
        "iTXt", std::string(600000, 'o'), png_crc("iTXt" + std::string(600000, 'o')) ^ 1u);
    struct damage_case {
        const char *name;
        std::string content;
        int status;
        std::string err;     // "@" for the file's name
        std::string summary; // file mode's line
    };
    // Cutting at 60 leaves 19 bytes of the first chunk's data, which begins at 41, so the keyword
    // is known. Its length is 123: 7 + 1 for the keyword, 2 for the flag and method, 2 + 1 for
    // "en", 9 + 1 for "Kommentar" and 100 of text. The second damaged chunk over the limit starts
    // at 33 + 12 + 600000 = 600045.
    const damage_case cases[] = {
        {"whole_and_sound", pillow().plain, 0, "", ""},
        {"cut_short", pillow().plain.substr(0, 60), 1,
         "@: iTXt at byte 33, keyword \"Comment\": length 123, cut off by the end of the input\n@"
         ": ends before its IEND chunk\n",
         "@: 1 iTXt chunk left as it is: cut off by the end of the file; ends before its IEND "
         "chunk\n"},
        {"cut_short_between_chunks", head, 1, "@: ends before its IEND chunk\n",
         "@: ends before its IEND chunk\n"},
        {"declared_length_2147483647", head + huge + iend, 1,
         "@: iTXt at byte 33: declared length 2147483647 is over 499987; copied as it is\n@"
         ": ends before its IEND chunk\n",
         "@: 1 iTXt chunk left as it is: its declared length is over the limit and its CRC does "
         "not match; ends before its IEND chunk\n"},
        {"sound_chunk_over_the_limit", head + sound_over_limit + iend, 0, "", ""},
        {"damaged_chunks_over_the_limit", head + damaged_over_limit + damaged_over_limit + iend, 1,
         "@: iTXt at byte 33: declared length 600000 is over 499987; copied as it is\n@"
         ": iTXt at byte 600045: declared length 600000 is over 499987; copied as it is\n",
         "@: 2 iTXt chunks left as they are: their declared lengths are over the limit and their "
         "CRCs do not match\n"},
    };
    scratch_dir dir;
    const std::string file = dir.file("damage.png");
    for (const damage_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string err = with_path(c.err, file);
        write_file(file, c.content);
        const program_result checked = run({"--check", file});
        // Standard output names only files with a length to repair. No row here has one, so the
        // damage shows only on standard error and in the status.
        EXPECT_EQ(checked.out, "");
        EXPECT_EQ(checked.err, err);
        EXPECT_EQ(checked.exit_status, c.status);
        // Runs on the file as --check left it. File mode must give the same lines and status and
        // add its summary, and as nothing can be repaired the content must stay the same too.
        const program_result mended = run({file});
        EXPECT_EQ(mended.err, err);
        EXPECT_EQ(mended.exit_status, c.status);
        EXPECT_EQ(mended.out, with_path(c.summary, file));
        EXPECT_TRUE(same_bytes(read_file(file), c.content));
    }
}

// Each kind of damage, first or last among the chunks, through a file and through
// standard input: --check, file mode and the filter tell it alike and decide their
// statuses from it; the filter writes what file mode writes in place.
TEST_P(ChunkmendFiles, EveryDamageInEveryMode)
{
    const std::string head = png_signature() + png_chunk("IHDR", std::string(13, '\1'));
    const std::string iend = png_chunk("IEND", "");
    const std::string broken_data = std::string("Broken\0\0\0", 9) + "flipped!!";
    const std::string broken =
        png_chunk_with_crc("iTXt", broken_data, png_crc("iTXt" + broken_data) ^ 0x100u);
    // 5 letters, 4 NULs and 4 letters of text make the 13 bytes that are used as a plain number
    // below; the whole chunk takes 25.
    const std::string sound = png_chunk("iTXt", std::string("Sound\0\0\0\0fine", 13));
    const std::string over = png_chunk_with_crc("iTXt", std::string(600000, 'o'),
                                                png_crc("iTXt" + std::string(600000, 'o')) ^ 1u);
    // The same chunk with 10 declared in place of 13. Its CRC still belongs to 13 bytes, so it can
    // be mended.
    std::string shortened_sound = sound;
    shortened_sound.replace(0, 4, be32(13 - 3));
    const std::string good = head + sound + iend;
    const std::string needs_repair = head + shortened_sound + iend;
    struct damage_case {
        const char *name;
        std::string content;
        std::string err; // "@" for the file's name
        bool named;      // --check prints the name: a length to repair
        std::string summary;
        // The two differ when everything wrong can be repaired: --check gives 1 because the file
        // needs work, file mode gives 0 because the work is done.
        int check_status, file_status;
    };
    const auto unmatched_up_to = [](const std::string &where) {
        return "keyword \"Broken\": length 18, no length up to " + where +
               " matches its CRC; left as it is\n";
    };
    // The two unmatched rows hold the same 100 bytes in another order. The last possible CRC
    // starts at 96. With the broken chunk first, its data starts at 41, which allows lengths up to
    // 55; with it last, at 66, which allows 30. The start of the chunk moves from 33 to 33 + 25 =
    // 58.
    const damage_case cases[] = {
        {"sound", good, "", false, "", 0, 0},
        {"unmatched_first", head + broken + sound + iend,
         "@: iTXt at byte 33, " + unmatched_up_to("55 (the end of the input)"), false,
         "@: 1 iTXt chunk left as it is: no length matches its CRC\n", 1, 1},
        {"unmatched_last", head + sound + broken + iend,
         "@: iTXt at byte 58, " + unmatched_up_to("30 (the end of the input)"), false,
         "@: 1 iTXt chunk left as it is: no length matches its CRC\n", 1, 1},
        {"over_the_limit_with_a_crc_that_does_not_match", head + over + iend,
         "@: iTXt at byte 33: declared length 600000 is over 499987; copied as it is\n", false,
         "@: 1 iTXt chunk left as it is: its declared length is over the limit and its CRC does "
         "not match\n",
         1, 1},
        {"iend_cut", good.substr(0, good.size() - 1), "@: ends before its IEND chunk\n", false,
         "@: ends before its IEND chunk\n", 1, 1},
        {"to_repair", needs_repair, "", true, "@: repaired 1 iTXt chunk\n", 1, 0},
        {"to_repair_and_iend_cut", needs_repair.substr(0, needs_repair.size() - 1),
         "@: ends before its IEND chunk\n", true,
         "@: repaired 1 iTXt chunk; ends before its IEND chunk\n", 1, 1},
    };
    scratch_dir dir;
    const std::string file = dir.file("damage.png");
    // The four runs of a row: --check of the file, --check of standard input, file
    // mode, the filter. Under valgrind every third run of the table is made, which
    // still takes each mode on several rows.
    std::size_t run_index = 0;
    // The index goes up for skipped runs as well. With four runs to a row and a step of three, the
    // chosen run falls on another mode each time: indexes 0, 3, 6 and 9 are the first, fourth,
    // third and second mode.
    const auto runs = [&] { return runs_in_sample(run_index++, 3); };
    for (const damage_case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(file, c.content);
        // A repair sets the shortened length back: the field just after IHDR.
        std::string repaired = c.content;
        // In both rows that are named, the shortened chunk comes directly after `head`, so its
        // length field is at head.size().
        if (c.named)
            repaired.replace(head.size(), 4, be32(13));
        if (runs()) {
            const program_result checked = run({"--check", file});
            EXPECT_EQ(checked.out, c.named ? file + "\n" : "");
            EXPECT_EQ(checked.err, with_path(c.err, file));
            EXPECT_EQ(checked.exit_status, c.check_status);
        }
        program_run stream;
        stream.args = {GetParam().path, "--check"};
        // Taken from the row and not from the file, so the filter run still gets the damaged bytes
        // after file mode has repaired the file.
        stream.input = c.content;
        if (runs()) {
            const program_result checked_stream = run_program(stream);
            EXPECT_EQ(checked_stream.out, c.named ? "-\n" : "");
            EXPECT_EQ(checked_stream.err, with_path(c.err, "-"));
            EXPECT_EQ(checked_stream.exit_status, c.check_status);
        }
        // Must come after the --check run on the file, since this is the run that may change it.
        if (runs()) {
            const program_result mended = run({file});
            EXPECT_EQ(mended.out, with_path(c.summary, file));
            EXPECT_EQ(mended.err, with_path(c.err, file));
            EXPECT_EQ(mended.exit_status, c.file_status);
            EXPECT_EQ(read_file(file), repaired);
        }
        stream.args = {GetParam().path};
        if (runs()) {
            const program_result filtered = run_program(stream);
            EXPECT_EQ(filtered.out, repaired) << "the filter writes what file mode writes";
            // Without -v the filter says nothing about damage, and its status is 0 for every row,
            // the damaged ones too.
            EXPECT_EQ(filtered.err, "");
            EXPECT_EQ(filtered.exit_status, 0);
        }
    }
}

// A crafted file of many chunks that no repair can mend cannot flood a log: without
// -v its first 10 are told and one line counts the rest; the summary counts them
// all; -v tells every one.
TEST_P(ChunkmendFiles, ManyUnmendableChunksAreCounted)
{
    const std::string head = png_signature() + png_chunk("IHDR", std::string(13, '\1'));
    std::string content = head;
    // Each chunk holds 2 bytes of data and a stored CRC of 0, which no length tried matches, and
    // takes 14 bytes in all.
    for (int i = 0; i < 13; ++i)
        content += png_chunk_with_crc("iTXt", std::string("k\0", 2), 0);
    content += png_chunk("IEND", "");
    const auto lines_of = [](const std::string &name, int count) {
        std::string lines;
        for (int i = 0; i < count; ++i) {
            // The chunks start at 33, 47, 61 and so on. The input has 33 + 13 * 14 + 12 = 227
            // bytes, so the last possible CRC starts at 223. For the first chunk, with data from
            // 41, that leaves 182, and 14 less for each one after it.
            lines += name + ": iTXt at byte " + std::to_string(33 + 14 * i) +
                     ", keyword \"k\": length 2, no length up to " + std::to_string(182 - 14 * i) +
                     " (the end of the input) matches its CRC; left as it is\n";
        }
        return lines;
    };
    scratch_dir dir;
    const std::string file = dir.file("many.png");
    write_file(file, content);
    const std::string counted = ": ... and 3 more iTXt chunks that no repair can mend\n";
    // Without -v, ten lines and the count of the other 3; with -v, all 13 lines and no count. The
    // summary gives 13 either way, and the filter keeps status 0.
    const cli_case cases[] = {
        {"file",
         {file},
         "",
         file + ": 13 iTXt chunks left as they are: no length matches their CRCs\n",
         lines_of(file, 10) + file + counted,
         1},
        {"check", {"--check", file}, "", "", lines_of(file, 10) + file + counted, 1},
        {"check_of_a_stream", {"--check"}, content, "", lines_of("-", 10) + "-" + counted, 1},
        {"check_verbose", {"--check", "-v", file}, "", "", lines_of(file, 13), 1},
        {"file_verbose",
         {"-v", file},
         "",
         file + ": 13 iTXt chunks left as they are: no length matches their CRCs\n",
         lines_of(file, 13),
         1},
        {"filter_verbose", {"-v"}, content, content, lines_of("-", 13), 0},
    };
    for (const cli_case &c : cases)
        expect_run(GetParam().path, c);
    // One chunk past the ten is counted as one.
    std::string eleven = head;
    for (int i = 0; i < 11; ++i)
        eleven += png_chunk_with_crc("iTXt", std::string("k\0", 2), 0);
    write_file(file, eleven + png_chunk("IEND", ""));
    const program_result one_more = run({"--check", file});
    // Looks only for the counting line, because the limits in the ten lines before it differ from
    // those that lines_of works out for 13 chunks.
    EXPECT_NE(one_more.err.find(file + ": ... and 1 more iTXt chunk that no repair can mend\n"),
              std::string::npos)
        << one_more.err;
}

// One call over several files: the status is the worst of them, wherever that
// file stands; trouble with one (it cannot be read) is 2 for --check, 1 else.
TEST_P(ChunkmendFiles, StatusOverSeveralFiles)
{
    const std::string head = png_signature() + png_chunk("IHDR", std::string(13, '\1'));
    const std::string sound = png_chunk("iTXt", std::string("Sound\0\0\0\0fine", 13));
    std::string shortened_sound = sound;
    shortened_sound.replace(0, 4, be32(13 - 3));
    scratch_dir dir;
    const std::string good = dir.file("good.png");
    const std::string damaged = dir.file("damaged.png");
    const std::string to_repair = dir.file("repair.png");
    // Never created: opening it fails, which is the trouble the last two rows are about.
    const std::string missing = dir.file("missing.png");
    const std::string good_bytes = head + sound + png_chunk("IEND", "");
    struct files_case {
        const char *name;
        std::vector<std::string> files;
        int check_status, file_status;
    };
    // Each kind of file stands once first and once last, so a status taken from only the first or
    // the last file would fail a row. Something to repair gives 1 with --check but 0 in file mode,
    // where the repair succeeds.
    const files_case cases[] = {
        {"all_sound", {good, good}, 0, 0},
        {"damage_first", {damaged, good}, 1, 1},
        {"damage_last", {good, damaged}, 1, 1},
        {"repair_first", {to_repair, good}, 1, 0},
        {"repair_last", {good, to_repair}, 1, 0},
        {"trouble_first", {missing, good, to_repair}, 2, 1},
        {"trouble_last", {good, damaged, missing}, 2, 1},
    };
    // Under valgrind every third run, which still takes both modes.
    std::size_t run_index = 0;
    for (const files_case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool check : {true, false}) {
            if (!runs_in_sample(run_index++, 3))
                continue;
            // All three are written again before each run, since file mode mends repair.png and a
            // later --check would then find nothing to do.
            write_file(good, good_bytes);
            // Without its last byte the IEND chunk is incomplete, which is damage that no change
            // of a length can mend.
            write_file(damaged, good_bytes.substr(0, good_bytes.size() - 1));
            write_file(to_repair, head + shortened_sound + png_chunk("IEND", ""));
            std::vector<std::string> args = c.files;
            if (check)
                args.insert(args.begin(), "--check");
            EXPECT_EQ(run(args).exit_status, check ? c.check_status : c.file_status) << check;
        }
    }
}

// What a disk or another program can do to a file during its repair, made to
// happen by a preloaded library: a read that fails after the signature, a
// length field that another writer changed before ours, the file replaced by
// another before it is opened for writing. Each is reported, with status 1 (2
// for --check), and the file holds what it held, plus the repairs made before.
TEST_P(ChunkmendFiles, FailuresUnderTheRepair)
{
    const std::string head = png_signature() + png_chunk("IHDR", std::string(13, '\1'));
    const std::string comment = std::string("Comment\0\0\0\0\0", 12) + "some words";
    const std::string title = std::string("Title\0\0\0\0", 9) + "a title";
    const std::string idat = png_chunk("IDAT", std::string(1000, 'z'));
    const std::string iend = png_chunk("IEND", "");
    // The first chunk declares 18 of its 22 bytes and the second 14 of its 16. They start at 33
    // and at 33 + 34 + 1012 = 1079, the offsets used in the faults and messages below.
    const std::string input =
        head + png_chunk("iTXt", comment, 18) + idat + png_chunk("iTXt", title, 14) + iend;
    // What the file holds when only the first of the two repairs was made.
    const std::string first_repaired =
        head + png_chunk("iTXt", comment) + idat + png_chunk("iTXt", title, 14) + iend;
    // by the other writer, at the first or the second length field
    std::string overwritten = input;
    // Inverting all the bits of the four length bytes gives a field that differs from both the old
    // and the repaired length. The program must notice this and leave the other writer's bytes in
    // place.
    for (std::size_t i = 33; i < 37; ++i)
        overwritten[i] = static_cast<char>(~overwritten[i]);
    // Starts from the state with the first repair made, because the first field is still as
    // expected when the second is found changed.
    std::string second_overwritten = first_repaired;
    for (std::size_t i = 1079; i < 1083; ++i)
        second_overwritten[i] = static_cast<char>(~second_overwritten[i]);

    scratch_dir dir;
    const std::string file = dir.file("photo.png");
    // Has the same bytes as photo.png, so a program that compared only the content could not tell
    // that the file was replaced.
    const std::string copy = dir.file("copy.png");
    const std::string read_error =
        std::string(GetParam().program) + ": " + file + ": read error: Input/output error\n";
    const std::string changed =
        std::string(GetParam().program) + ": " + file + ": changed while being repaired\n";
    struct fault_case {
        const char *name;
        std::string fault; // NAME=VALUE for the preloaded library
        std::vector<std::string> args;
        std::string err;
        int status;
        std::string after;
        std::string out = "";
    };
    const std::string both_repaired =
        head + png_chunk("iTXt", comment) + idat + png_chunk("iTXt", title) + iend;
    // A read failing at 20 is past the 8-byte signature but before any iTXt chunk, so nothing is
    // repaired; at 500 it falls inside the IDAT data, after the first chunk and before the second,
    // so the first repair stands. When the first field has changed, neither repair is written, and
    // with -v both are told as not written; when only the second has changed, the first is told as
    // an ordinary repair.
    const fault_case cases[] = {
        {"read_error_after_the_signature", "FAULT_READ_FAILS_AT=20", {file}, read_error, 1, input},
        {"repairs_before_a_read_error_stay",
         "FAULT_READ_FAILS_AT=500",
         {file},
         read_error,
         1,
         first_repaired},
        {"check_meets_a_read_error",
         "FAULT_READ_FAILS_AT=500",
         {"--check", file},
         read_error,
         2,
         input},
        {"length_changed_before_its_write",
         "FAULT_PREAD_SEES_CHANGE=33",
         {"-v", file},
         changed + file + ": iTXt at byte 33, keyword \"Comment\": length 18 -> 22; not written\n" +
             file + ": iTXt at byte 1079, keyword \"Title\": length 14 -> 16; not written\n",
         1,
         overwritten},
        // The two repairs are written together: the first stands.
        {"second_length_changed_before_its_write",
         "FAULT_PREAD_SEES_CHANGE=1079",
         {"-v", file},
         file + ": iTXt at byte 33, keyword \"Comment\": length 18 -> 22\n" + changed + file +
             ": iTXt at byte 1079, keyword \"Title\": length 14 -> 16; not written\n",
         1,
         second_overwritten},
        {"fields_cannot_be_read_back",
         "FAULT_PREAD_FAILS=1",
         {file},
         std::string(GetParam().program) + ": " + file + ": read error: Input/output error\n",
         1,
         input},
        {"file_cut_before_its_write",
         "FAULT_PREAD_SEES_TRUNCATION=20",
         {file},
         changed,
         1,
         input.substr(0, 20)},
        // The span of both is refused; each field alone is taken.
        {"span_refused_fields_taken",
         "FAULT_PWRITE_TAKES_ONLY=4",
         {file},
         "",
         0,
         both_repaired,
         file + ": repaired 2 iTXt chunks\n"},
        {"file_replaced_before_its_write",
         "FAULT_REPLACE_ON_WRITE=" + copy,
         {file},
         changed,
         1,
         input},
    };
    for (const fault_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are made again for each row, as a fault may change, cut or replace them.
        write_file(file, input);
        write_file(copy, input);
        program_run run;
        run.args = {GetParam().path};
        run.args.insert(run.args.end(), c.args.begin(), c.args.end());
        // Null when the variable is not set; then only the option needed for the preload is passed
        // on. Otherwise the options of the calling environment are added behind it.
        const char *asan_options = std::getenv("ASAN_OPTIONS");
        // A sanitizer runtime wants to be loaded first; here the fault library is.
        run.environment = {"LD_PRELOAD=" FAULT_PRELOAD_PATH, c.fault,
                           std::string("ASAN_OPTIONS=verify_asan_link_order=0") +
                               (asan_options ? std::string(":") + asan_options : "")};
        const program_result result = run_program(run);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exit_status, c.status);
        EXPECT_TRUE(same_bytes(read_file(file), c.after));
    }
}

// Repairs a few bytes apart are written together, more of them than are held at
// once: every one is written, and told in stream order.
TEST_P(ChunkmendFiles, ThousandsOfRepairsCloseTogether)
{
    const std::string head = png_signature() + png_chunk("IHDR", std::string(13, '\1'));
    // 12 bytes of data, so a chunk takes 24, and each declares 11. The length fields are therefore
    // 24 bytes apart.
    const std::string data = std::string("k\0", 2) + "0123456789";
    std::string damaged = head, repaired = head, told;
    scratch_dir dir;
    const std::string file = dir.file("dense.png");
    for (int i = 0; i < 2500; ++i) {
        // The size of the stream so far is the offset at which the next chunk will start, so this
        // line has to come before the chunk is added: 33, 57, 81 and so on.
        told += file + ": iTXt at byte " + std::to_string(damaged.size()) +
                ", keyword \"k\": length 11 -> 12\n";
        // The damaged and the repaired chunk have the same size, as only the length field differs,
        // so offsets in one stream hold in the other.
        damaged += png_chunk("iTXt", data, 11);
        repaired += png_chunk("iTXt", data);
    }
    damaged += png_chunk("IEND", "");
    repaired += png_chunk("IEND", "");
    write_file(file, damaged);
    const program_result result = run({"-v", file});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, file + ": repaired 2500 iTXt chunks\n");
    EXPECT_TRUE(same_bytes(result.err, told));
    EXPECT_TRUE(same_bytes(read_file(file), repaired));
}

// Sound and damaged files take turns over one long call, and all of them must end up as the same
// original.
TEST_P(ChunkmendFiles, AThousandFilesInOneCall)
{
    scratch_dir dir;
    std::vector<std::string> args;
    for (int i = 0; i < 1000; ++i) {
        args.push_back(dir.file("f" + std::to_string(i) + ".png"));
        // Files with an odd number are sound from the start; those with an even number have each
        // iTXt length one too short.
        write_file(args.back(), i % 2 ? pillow().plain : shortened(pillow().plain, 1));
    }
    const program_result result = run(args);
    // The cut keeps the report readable if many of the thousand files fail at once.
    EXPECT_EQ(result.exit_status, 0) << result.err.substr(0, 500);
    for (const std::string &file : args)
        ASSERT_TRUE(same_bytes(read_file(file), pillow().plain)) << file;
}

// Files whose windows overlap, each searched through the index, in one call: the
// index of one file must not fill the next one's.
TEST_P(ChunkmendFiles, SeveralFilesThroughTheIndex)
{
    scratch_dir dir;
    std::vector<std::string> args, expected;
    std::string out;
    for (std::uint64_t i = 0; i < 6; ++i) {
        const std::string file = dir.file("indexed" + std::to_string(i) + ".png");
        const std::string content = random_streams::restarting_stream(40 + i, 400000, 30000);
        write_file(file, content);
        args.push_back(file);
        expected.push_back(reference::mend(content, true));
        // Makes sure that each stream really needs a repair; otherwise a program that changed
        // nothing could pass the comparison below.
        ASSERT_FALSE(expected.back() == content);
        out +=
            file + ": repaired 4 iTXt chunks; 2 left as they are: no length matches their CRCs\n";
    }
    // The streams hold hopeless chunks too: they are told, with status 1.
    const program_result result = run(args);
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_EQ(result.out, out);
    for (std::size_t i = 0; i < args.size(); ++i)
        EXPECT_TRUE(same_bytes(read_file(args[i]), expected[i])) << args[i];
}

// Under nohup a hang-up is ignored, and must stay so: the program is sent SIGHUP
// until it ends, and ends of its own.
TEST_P(ChunkmendFiles, IgnoredHangUpStaysIgnored)
{
    scratch_dir dir;
    // This vector starts with the program's path because it becomes the argv of execv directly,
    // without the help of run().
    std::vector<std::string> args = {GetParam().path};
    for (int i = 0; i < 300; ++i) {
        args.push_back(dir.file("f" + std::to_string(i) + ".png"));
        write_file(args.back(), shortened(pillow().plain, 1));
    }
    // Holds pointers into the strings of `args`, which must not change from here on. It is built
    // before the fork, so the child has nothing to allocate. The null pointer added at the end is
    // what tells execv where the list stops.
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Blocked until the child ignores it, as nohup leaves it.
    sigset_t hang_up, before;
    sigemptyset(&hang_up);
    sigaddset(&hang_up, SIGHUP);
    // The child inherits the blocked mask, so a SIGHUP that arrives before it has set SIG_IGN
    // waits instead of ending it, and is dropped once the signal is ignored.
    sigprocmask(SIG_BLOCK, &hang_up, &before);
    const pid_t pid = fork();
    if (pid == 0) {
        // An ignored signal stays ignored across execv, whereas a handler would be reset; this is
        // how the program comes to start with SIGHUP ignored.
        std::signal(SIGHUP, SIG_IGN);
        // The mask survives execv as well. Left blocked, SIGHUP could not reach the program at
        // all, and the test would show nothing.
        sigprocmask(SIG_SETMASK, &before, nullptr);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit leaves out the exit handlers and buffered output
        // copied from the test process.
        _exit(127);
    }
    // Done before the check of pid, so the test process gets its old mask back even if fork
    // failed.
    sigprocmask(SIG_SETMASK, &before, nullptr);
    ASSERT_GT(pid, 0);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // With WNOHANG, waitpid gives 0 while the child is running. Its pid, once it has ended, or -1
    // on an error ends the loop.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // The child is killed and waited for before FAIL returns from the test, so it neither
            // runs on nor stays behind as a zombie.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "timed out";
        }
        // The child has not been waited for yet, so even if it has just ended its pid still
        // belongs to it and the signal cannot hit another process.
        kill(pid, SIGHUP);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // A program that had put back the default action would die of the signal and be reported here
    // with its number.
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The last operand is repaired, so the program went through the whole list while the signals
    // kept coming.
    EXPECT_TRUE(same_bytes(read_file(args.back()), pillow().plain));
}

// The command line: help, version, unknown options, a terminal on either side
// of the filter (through a pseudo-terminal made by script), --check of standard
// input, failing output in file mode, and operands that are not regular files.
TEST_P(ChunkmendFiles, CommandLine)
{
    scratch_dir dir;
    const std::string in_png = dir.file("in.png");
    write_file(in_png, pillow().plain);
    const std::string broken_file = dir.file("broken.png");
    // A FIFO that nobody writes to. Opening it for reading in the ordinary way would wait, so the
    // row that uses it also shows that the program refuses it without waiting.
    ASSERT_EQ(mkfifo(dir.file("fifo.png").c_str(), 0644), 0);
    const std::string program = GetParam().path;
    const std::string name = GetParam().program;
    const std::string hint = "Try '" + name + " --help' for more information.\n";
    // Here `args` includes the program, because some rows start it through script. Only the
    // beginning of standard output is compared: the help rows fix just the first line, and a row
    // with an empty out_prefix says nothing about standard output. Standard error is compared in
    // full.
    struct line_case {
        const char *name;
        std::vector<std::string> args;
        std::string out_prefix;
        std::string err;
        int status;
        const char *stdin_path = nullptr;
        const char *stdout_path = nullptr;
    };
    // Under script both output streams of the program go to one pseudo-terminal, so its messages
    // are expected on standard output, with \r\n for line ends; -e makes script return the
    // program's own status. Writing to /dev/full fails for lack of space, and reading
    // /proc/self/mem from its start fails because nothing is mapped at address 0.
    const line_case cases[] = {
        // Each build calls itself by the name it is installed as.
        {"help", {program, "--help"}, "Usage: " + name + " [--check] [-v] [FILE]...\n", "", 0},
        {"short_help", {program, "-h"}, "Usage: " + name + " [--check] [-v] [FILE]...\n", "", 0},
        {"version", {program, "--version"}, name + " " PEEKTOOLS_VERSION "\n", "", 0},
        {"unknown_option",
         {program, "--fix", "in.png"},
         "",
         name + ": unrecognized option '--fix'\n" + hint,
         2},
        {"unknown_short_option", {program, "-f"}, "", name + ": invalid option '-f'\n" + hint, 2},
        {"dash_dash_ends_options",
         {program, "--", "--help"},
         "",
         name + ": --help: No such file or directory\n",
         1},
        {"dash_among_files",
         {program, "-", dir.file("in.png")},
         "",
         name + ": standard input cannot be mixed with files: '-'\n" + hint,
         2},
        {"terminal_output",
         {"/usr/bin/script", "-qec", program + " < " + dir.file("in.png"), "/dev/null"},
         name + ": refusing to write binary data to a terminal\r\n",
         "",
         2},
        {"terminal_input",
         {"/usr/bin/script", "-qec", program + " > /dev/null", "/dev/null"},
         name + ": refusing to read binary data from a terminal\r\n",
         "",
         2},
        {"check_standard_input", {program, "--check"}, "-\n", "", 1, broken_file.c_str()},
        {"check_standard_input_to_terminal",
         {"/usr/bin/script", "-qec", program + " --check < " + broken_file, "/dev/null"},
         "-\r\n",
         "",
         1},
        {"check_good_standard_input", {program, "--check", "-"}, "", "", 0, in_png.c_str()},
        {"check_empty_standard_input",
         {program, "--check", "-"},
         "",
         "-: ends before its IEND chunk\n",
         1,
         "/dev/null"},
        {"file_mode_output_fails",
         {program, broken_file},
         "",
         name + ": write error: No space left on device\n",
         1,
         nullptr,
         "/dev/full"},
        {"fifo_is_refused_at_once",
         {program, dir.file("fifo.png")},
         "",
         name + ": " + dir.file("fifo.png") + ": not a regular file; left alone\n",
         1},
        {"read_error_in_the_signature",
         {program, "/proc/self/mem"},
         "",
         name + ": /proc/self/mem: read error: Input/output error\n",
         1},
    };
    for (const line_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Needed for every row because file_mode_output_fails repairs the file before its report
        // cannot be written.
        write_file(broken_file, shortened(pillow().plain, 1));
        program_run run;
        run.args = c.args;
        run.stdin_path = c.stdin_path;
        run.stdout_path = c.stdout_path;
        // Rows about terminals and the FIFO could wait for input without end; the deadline turns
        // such a hang into a failed test.
        run.deadline_ms = 30000;
        const program_result result = run_program(run);
        EXPECT_EQ(result.out.substr(0, c.out_prefix.size()), c.out_prefix);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exit_status, c.status);
    }
}

// Creates the whole set of tests once for each entry of `builds`. The lambda puts the build's name
// into the test name in place of a number; googletest needs these names to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Builds, ChunkmendFiles, ::testing::ValuesIn(builds),
                         [](const ::testing::TestParamInfo<build> &b) {
                             return std::string(b.param.name);
                         });

} // namespace

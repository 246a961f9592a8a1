// typelibneeds over namespaces and typelib files: the system's typelibs and those compiled for
// these tests.
#include "run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs typelibneeds once with args after the program's own path, which goes in as args[0].
// typelib_path becomes GI_TYPELIB_PATH, so a test can point the search at a directory of its own;
// the default is the directory of the typelibs made for the tests. The locale is fixed because
// callers compare the program's messages by their text, which a translation would change.
program_result run_needs(const std::vector<std::string> &args,
                         const std::string &typelib_path = TEST_TYPELIB_DIR)
{
    program_run run;
    run.args = {TYPELIBNEEDS_PATH};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.environment = {"GI_TYPELIB_PATH=" + typelib_path, "LC_ALL=C.UTF-8"};
    return run_program(run);
}

// Each row holds, in order, the row's name, the arguments, standard input, the exact standard
// output, the exact standard error and the exit status. Empty entries are kept: Doubled names
// libfirst, nothing and libthird, so its second line is "shlib: " with no name, while EmptyLib,
// whose whole list is empty, prints no line. Shared libraries come before typelibs whatever the
// order of the flags, as the gio row shows by giving --print-typelibs first.
const std::vector<cli_case> cli_cases = {
    // The system's own typelibs.
    {"glib",
     {"--print-shlibs", "--print-typelibs", "GLib"},
     "",
     "shlib: libgobject-2.0.so.0\nshlib: libglib-2.0.so.0\n",
     "",
     0},
    {"gobject",
     {"--print-shlibs", "--print-typelibs", "GObject"},
     "",
     "shlib: libgobject-2.0.so.0\ntypelib: GLib-2.0\n",
     "",
     0},
    {"gio",
     {"--print-typelibs", "--print-shlibs", "Gio", "--version", "2.0"},
     "",
     "shlib: libgio-2.0.so.0\ntypelib: GObject-2.0\ntypelib: GLib-2.0\n",
     "",
     0},
    // Namespaces compiled for the tests.
    {"two_commas_in_a_row",
     {"--print-shlibs", "Doubled"},
     "",
     "shlib: libfirst.so.1\nshlib: \nshlib: libthird.so.3\n",
     "",
     0},
    {"no_shared_library", {"--print-shlibs", "NoLib"}, "", "", "", 0},
    {"empty_shared_library", {"--print-shlibs", "EmptyLib"}, "", "", "", 0},
    {"no_dependencies", {"--print-typelibs", "Doubled"}, "", "", "", 0},
    {"several_dependencies",
     {"--print-typelibs", "Several"},
     "",
     "typelib: Doubled-1.0\ntypelib: NoLib-1.0\n",
     "",
     0},
    {"both_flags_shlibs_first",
     {"--print-typelibs", "Several", "--print-shlibs"},
     "",
     "shlib: libseveral.so.0\ntypelib: Doubled-1.0\ntypelib: NoLib-1.0\n",
     "",
     0},
    {"version_1",
     {"--version", "1.0", "--print-shlibs", "--print-typelibs", "Versioned"},
     "",
     "shlib: libversioned.so.1\n",
     "",
     0},
    {"version_2",
     {"--version=2.0", "--print-shlibs", "--print-typelibs", "Versioned"},
     "",
     "shlib: libversioned.so.2\ntypelib: NoLib-1.0\n",
     "",
     0},
    // Failures: one message on standard error, nothing on standard output, status 1.
    {"unknown_option",
     {"--print-shlibs", "--bogus", "GLib"},
     "",
     "",
     "Failed to parse command line options: Unknown option --bogus\n",
     1},
    {"version_without_value",
     {"--print-shlibs", "GLib", "--version"},
     "",
     "",
     "Failed to parse command line options: Missing argument for --version\n"
     "typelibneeds: --version VERSION picks the version of the typelib to inspect; the "
     "program's own version ends the --help text\n",
     1},
    {"version_alone",
     {"--version"},
     "",
     "",
     "Failed to parse command line options: Missing argument for --version\n"
     "typelibneeds: --version VERSION picks the version of the typelib to inspect; the "
     "program's own version ends the --help text\n",
     1},
    {"no_namespace",
     {"--print-shlibs", "--print-typelibs"},
     "",
     "",
     "Please specify at least one namespace\n",
     1},
    {"no_arguments", {}, "", "", "Please specify at least one namespace\n", 1},
    {"two_namespaces_count_checked_first",
     {"GLib", "GObject"},
     "",
     "",
     "Please specify only one namespace\n",
     1},
    {"no_flag", {"GLib"}, "", "", "Please specify --print-shlibs, --print-typelibs or both.\n", 1},
    {"unknown_namespace",
     {"--print-shlibs", "NoSuchThing"},
     "",
     "",
     "Failed to load typelib: Typelib file for namespace 'NoSuchThing' (any version) not "
     "found\n",
     1},
    // NAME-VERSION, as --print-typelibs prints a need, is NAME with that version.
    {"name_version",
     {"--print-shlibs", "--print-typelibs", "Versioned-2.0"},
     "",
     "shlib: libversioned.so.2\ntypelib: NoLib-1.0\n",
     "",
     0},
    {"name_version_and_its_version",
     {"--print-shlibs", "--version", "1.0", "Versioned-1.0"},
     "",
     "shlib: libversioned.so.1\n",
     "",
     0},
    {"name_version_and_another_version",
     {"--print-shlibs", "--version", "1.0", "Versioned-2.0"},
     "",
     "",
     "Failed to load typelib: Versioned-2.0 names version 2.0, but --version asks for 1.0\n",
     1},
    {"name_version_not_there",
     {"--print-shlibs", "Versioned-3.0"},
     "",
     "",
     "Failed to load typelib: Typelib file for namespace 'Versioned', version '3.0' not found\n",
     1},
    {"unknown_version",
     {"--print-shlibs", "--version", "3.0", "Versioned"},
     "",
     "",
     "Failed to load typelib: Typelib file for namespace 'Versioned', version '3.0' not found\n",
     1},
};

// Holds no state of its own: it only ties the rows to gtest, which makes one test of each, so that
// a single row can be picked by its name with a filter.
class Commands : public ::testing::TestWithParam<cli_case> {};

// Both output streams and the status are held to the row, so a stray warning fails a test as much
// as a wrong answer does.
TEST_P(Commands, PrintExactOutput)
{
    program_run run;
    // TEST_TYPELIB_DIR has to be a string literal here, as the compiler joins the two pieces. One
    // environment serves every row of the table, which is why these rows carry none themselves.
    run.environment = {"GI_TYPELIB_PATH=" TEST_TYPELIB_DIR, "LC_ALL=C.UTF-8"};
    expect_run(TYPELIBNEEDS_PATH, GetParam(), run);
}

// The lambda names each test after its row instead of by its number, so adding a row in the middle
// does not rename the tests after it.
INSTANTIATE_TEST_SUITE_P(Typelibneeds, Commands, ::testing::ValuesIn(cli_cases),
                         [](const ::testing::TestParamInfo<cli_case> &c) {
                             // gtest takes only ASCII letters, digits and underscores in such a
                             // name, and no name twice: a row called "name-version", or two rows
                             // called "glib", would stop the test program when it starts.
                             return std::string(c.param.name);
                         });

// The tail of a warning, from the space after the need's name to the newline. It follows
// "typelibneeds: Missing-1.0" to give one whole line, and two such lines can be chained, as the
// row for an absolute path does for NoLib and Doubled.
const std::string not_installed = " is not installed; the typelibs it needs are not listed\n";

// Dependencies that are not installed are listed all the same, and not walked;
// a typelib file is read wherever it is. Dep needs Missing, which is not
// installed; Top needs Mid and Doubled, Mid needs Missing and NoLib.
TEST(TypelibneedsPartial, ListsWhatItCanAndSaysWhatIsMissing)
{
    // A std::string rather than the bare macro, so that + can join it to file names below.
    const std::string dir = TEST_TYPELIB_DIR;
    // Not empty for long: it gets the four files written below. What matters is that it lacks the
    // needs of Several and Dep, so rows that use it as the search path find those needs missing.
    // The paths of its files are known only at run time, which is why the table is built inside
    // the test.
    scratch_dir empty;
    // Long enough that a length check alone would not turn it away: the row expects the plain "not
    // a typelib file", without the complaint about length that the cut file gets.
    write_file(empty.file("text.typelib"), std::string(200, '#') + "plain text, not a typelib\n");
    // A second copy of CycleB, given by path while the search path leads to the first one. The
    // walk goes from this file to CycleA and from there back to CycleB, which must be known as the
    // one asked about although it came from another file.
    write_file(empty.file("CycleB-1.0.typelib"), read_file(dir + "/CycleB-1.0.typelib"));
    // 40 bytes keep the 16 bytes of the typelib magic whole, so the file passes for a typelib at
    // first and fails on its length; hence "length 40 is too short" in the expected message.
    write_file(empty.file("Cut-1.0.typelib"), read_file(dir + "/NoLib-1.0.typelib").substr(0, 40));
    // Found first in the search path, a damaged copy of the need.
    write_file(empty.file("Hyph-1.0-beta.typelib"),
               read_file(dir + "/Hyph-1.0-beta.typelib").substr(0, 40));
    // Shared by the rows that give Several by a relative and by an absolute path: the answer must
    // not depend on how the file was named, nor on whether its needs are installed.
    const std::string several_needs =
        "shlib: libseveral.so.0\ntypelib: Doubled-1.0\ntypelib: NoLib-1.0\n";
    // Each row runs with GI_TYPELIB_PATH set to a directory of ours.
    const auto typelib_path = [](const std::string &path) {
        // The value may be several directories joined by ':', searched from left to right. The row
        // with the damaged Hyph uses this: the scratch directory comes first, so the 40-byte copy
        // hides the good one behind it.
        return std::vector<std::string>{"GI_TYPELIB_PATH=" + path};
    };
    // These rows have a seventh field, the environment, as the search path differs between them. A
    // missing or damaged need is a warning with status 0, and the need itself is still listed;
    // only a failure on the typelib asked about gives status 1 and no output. For Top, Mid and
    // Doubled are read from the file, then Mid adds Missing and NoLib; Missing ends its branch
    // with a warning. With --print-shlibs alone the same Top gives no warning, since its needs are
    // not looked up.
    const cli_case cases[] = {
        {"missing_directly",
         {"--print-shlibs", "--print-typelibs", "Dep"},
         "",
         "shlib: libdep.so.1\ntypelib: Missing-1.0\n",
         "typelibneeds: Missing-1.0" + not_installed,
         0,
         typelib_path(dir)},
        {"missing_two_levels_down",
         {"--print-typelibs", "Top"},
         "",
         "typelib: Doubled-1.0\ntypelib: Mid-1.0\ntypelib: Missing-1.0\ntypelib: NoLib-1.0\n",
         "typelibneeds: Missing-1.0" + not_installed,
         0,
         typelib_path(dir)},
        {"shlibs_need_no_dependency",
         {"--print-shlibs", "Top"},
         "",
         "shlib: libtop.so.1\n",
         "",
         0,
         typelib_path(dir)},
        // CycleA and CycleB need each other: each is walked once, and the one
        // asked about is not among its own needs.
        {"cycle",
         {"--print-typelibs", "CycleA"},
         "",
         "typelib: CycleB-1.0\n",
         "",
         0,
         typelib_path(dir)},
        {"cycle_below",
         {"--print-typelibs", "CycleUser"},
         "",
         "typelib: CycleA-1.0\ntypelib: CycleB-1.0\n",
         "",
         0,
         typelib_path(dir)},
        {"cycle_from_a_file_outside_the_search_path",
         {"--print-shlibs", "--print-typelibs", empty.file("CycleB-1.0.typelib")},
         "",
         "shlib: libcycleb.so.1\ntypelib: CycleA-1.0\n",
         "",
         0,
         typelib_path(dir)},
        {"relative_path",
         {"--print-shlibs", "--print-typelibs", "typelibs/Several-1.0.typelib"},
         "",
         several_needs,
         "",
         0,
         typelib_path(dir)},
        {"absolute_path_outside_the_search_path",
         {"--print-shlibs", "--print-typelibs", dir + "/Several-1.0.typelib"},
         "",
         several_needs,
         "typelibneeds: NoLib-1.0" + not_installed + "typelibneeds: Doubled-1.0" + not_installed,
         0,
         typelib_path(empty.path)},
        {"path_whose_dependencies_are_missing",
         {"--print-typelibs", dir + "/Dep-1.0.typelib"},
         "",
         "typelib: Missing-1.0\n",
         "typelibneeds: Missing-1.0" + not_installed,
         0,
         typelib_path(empty.path)},
        {"path_with_its_version",
         {"--version", "2.0", "--print-shlibs", dir + "/Versioned-2.0.typelib"},
         "",
         "shlib: libversioned.so.2\n",
         "",
         0,
         typelib_path(dir)},
        {"path_with_another_version",
         {"--version", "1.0", "--print-shlibs", dir + "/Versioned-2.0.typelib"},
         "",
         "",
         "Failed to load typelib: " + dir +
             "/Versioned-2.0.typelib holds Versioned version 2.0, not version 1.0\n",
         1,
         typelib_path(dir)},
        {"path_not_a_typelib",
         {"--print-shlibs", empty.file("text.typelib")},
         "",
         "",
         "Failed to load typelib: " + empty.file("text.typelib") + ": not a typelib file\n",
         1,
         typelib_path(dir)},
        {"path_of_a_damaged_typelib",
         {"--print-shlibs", empty.file("Cut-1.0.typelib")},
         "",
         "",
         "Failed to load typelib: " + empty.file("Cut-1.0.typelib") +
             ": not a typelib file: The specified typelib length 40 is too short\n",
         1,
         typelib_path(dir)},
        {"gir_file",
         {"--print-shlibs", "Base-1.0.gir"},
         "",
         "",
         "Failed to load typelib: Base-1.0.gir: a .gir file is the source of a typelib: compile "
         "it into one with g-ir-compiler\n",
         1,
         typelib_path(dir)},
        // A version may hold a '-': the need is followed all the same.
        {"hyphenated_version_of_a_need",
         {"--print-typelibs", "UsesHyph"},
         "",
         "typelib: Hyph-1.0-beta\n",
         "",
         0,
         typelib_path(dir)},
        {"hyphenated_version_asked_for",
         {"--print-shlibs", "--print-typelibs", "Hyph-1.0-beta"},
         "",
         "",
         "",
         0,
         typelib_path(dir)},
        {"need_that_cannot_be_loaded",
         {"--print-typelibs", "UsesHyph"},
         "",
         "typelib: Hyph-1.0-beta\n",
         "typelibneeds: Hyph-1.0-beta cannot be loaded: Failed to load typelib file '" +
             empty.file("Hyph-1.0-beta.typelib") +
             "' for namespace 'Hyph': The specified typelib length 40 is too short; the typelibs "
             "it needs are not listed\n",
         0,
         typelib_path(empty.path + ":" + dir)},
        {"path_not_there",
         {"--print-shlibs", empty.file("gone.typelib")},
         "",
         "",
         "Failed to load typelib: " + empty.file("gone.typelib") + ": No such file or directory\n",
         1,
         typelib_path(dir)},
        {"path_is_a_directory",
         {"--print-shlibs", empty.path + "/"},
         "",
         "",
         "Failed to load typelib: " + empty.path + "/: Is a directory\n",
         1,
         typelib_path(dir)},
    };
    // Counts all rows, the skipped ones too, because index++ is evaluated in the condition before
    // the decision. A row's number is therefore its place in the table, whatever was chosen before
    // it.
    std::size_t index = 0;
    for (const cli_case &c : cases) {
        if (!runs_in_sample(index++, 3))
            continue;
        // Made anew for each row, so that no setting is carried from one row into the next; the
        // search path comes with the row.
        program_run run;
        run.environment = {"LC_ALL=C.UTF-8"};
        // The directory above the typelibs, so that the relative path
        // "typelibs/Several-1.0.typelib" leads to the file. The rows with a relative name depend
        // on it.
        run.working_dir = TEST_TYPELIB_DIR "/..";
        expect_run(TYPELIBNEEDS_PATH, c, run);
    }
}

// Where every dependency is installed, the lines and their order are the
// library's own, for every typelib on this system and every one made here.
TEST(TypelibneedsPartial, AllInstalledAsTheLibrarySays)
{
    // Holds bare file names of both directories, the system's first. The directory is not needed
    // later, since both programs look a typelib up by namespace and version.
    std::vector<std::string> files;
    for (const std::string dir : {SYSTEM_TYPELIB_DIR, TEST_TYPELIB_DIR}) {
        DIR *listing = opendir(dir.c_str());
        // Has to be an ASSERT: reading on with a null listing would crash the test program instead
        // of failing this test.
        ASSERT_NE(listing, nullptr) << dir;
        while (const dirent *entry = readdir(listing)) {
            // Copied into a string, because the entry belongs to the listing and the next readdir
            // may overwrite it.
            const std::string file = entry->d_name;
            // ".typelib" has 8 characters, so a length of 9 or more leaves at least one before it.
            // This check comes first, as size() - 8 would wrap round for a shorter name such as
            // "..". The '-' is required because the name is split there below.
            if (file.size() >= 9 && file.compare(file.size() - 8, 8, ".typelib") == 0 &&
                file.rfind('-') != std::string::npos)
                files.push_back(file);
        }
        closedir(listing);
    }
    // A machine may have a hundred typelibs installed, a fresh one 17: at most 24
    // of them, spread over the list, are compared (6 under valgrind), so that the
    // test's work does not grow with what the machine has.
    const std::size_t bound = programs_are_wrapped() ? 6 : 24;
    // The division rounds up, so that the bound is kept: 100 files with a bound of 24 give (100 +
    // 23) / 24 = 5, thus indices 0, 5, up to 95 and 20 files compared. With 17 files the stride is
    // 1 and all are taken; with a bound of 6 it is 22 / 6 = 3, which takes 6 of them. The result
    // is 0 only for an empty list, where max makes it 1.
    const std::size_t stride = std::max<std::size_t>(1, (files.size() + bound - 1) / bound);
    int compared = 0;
    for (std::size_t index = 0; index < files.size(); index += stride) {
        const std::string &file = files[index];
        const std::size_t dash = file.rfind('-');
        const std::string name = file.substr(0, dash);
        // For "Doubled-1.0.typelib", 19 characters with the dash at 7, the length is 19 - 8 - 7 -
        // 1 = 3, which gives "1.0".
        const std::string version = file.substr(dash + 1, file.size() - 8 - dash - 1);
        SCOPED_TRACE(file);
        // Both programs must search the same directories, or a difference in their answers would
        // say nothing about typelibneeds.
        const std::vector<std::string> environment = {"GI_TYPELIB_PATH=" TEST_TYPELIB_DIR};
        program_run library;
        // The expected text is not written down here but asked of a second program at run time,
        // because the system's typelibs and their needs differ from machine to machine.
        library.args = {LIBRARY_NEEDS_PATH, name, version};
        library.environment = environment;
        const program_result expected = run_program(library);
        if (expected.exit_status != 0)
            continue; // some dependency is not installed
        program_run needs;
        needs.args = {TYPELIBNEEDS_PATH, "--print-typelibs", "--version", version, name};
        needs.environment = environment;
        const program_result result = run_program(needs);
        // The text is compared as a whole, so a change of order fails just as a missing line does.
        // Standard error must be empty, because the reference program succeeded and so there is
        // nothing to warn about.
        EXPECT_EQ(result.out, expected.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_status, 0);
        ++compared;
    }
    // Files on which the reference program fails are skipped, so without this lower limit the test
    // could pass after comparing nothing. The limits stay well below the bounds of 24 and 6 to
    // leave room for such skips.
    EXPECT_GE(compared, programs_are_wrapped() ? 2 : 8);
}

// A damaged typelib file in the search path is reported, not crashed on.
TEST(TypelibneedsDamaged, TruncatedOrWrongMagicFailsToLoad)
{
    const std::string good = read_file(TEST_TYPELIB_DIR "/Doubled-1.0.typelib");
    // Keeps the cuts below meaningful: half of more than 100 bytes is at least 50, which still
    // holds the 16 bytes of magic, and 10 bytes is truly a cut.
    ASSERT_GT(good.size(), 100u);
    std::string wrong_magic = good;
    // The magic starts with 'G'. Changing that byte alone keeps the length and everything after it
    // intact, so only the check of the magic can turn this file away.
    wrong_magic[0] = 'X';
    struct damage {
        const char *name;
        std::string content;
    };
    // Four ways to fail: cut after the magic, cut within it, no bytes at all, and full length with
    // a wrong first byte. All keep the name Doubled-1.0.typelib, since the search finds a
    // namespace by its file name.
    const damage damages[] = {
        {"Doubled-1.0.typelib", good.substr(0, good.size() / 2)},
        {"Doubled-1.0.typelib", good.substr(0, 10)},
        {"Doubled-1.0.typelib", ""},
        {"Doubled-1.0.typelib", wrong_magic},
    };
    for (const damage &d : damages) {
        // The names are all the same, so the size is what tells in a failure message which row was
        // running.
        SCOPED_TRACE(d.content.size());
        // A new directory for each row, so the program can only find the file that was just
        // written.
        scratch_dir dir;
        write_file(dir.file(d.name), d.content);
        const program_result result =
            run_needs({"--print-shlibs", "--print-typelibs", "Doubled"}, dir.path);
        EXPECT_EQ(result.out, "");
        // rfind with position 0 matches only at the very start, so this asks whether the message
        // begins with the text. What follows differs with the kind of damage and is left open.
        EXPECT_EQ(result.err.rfind("Failed to load typelib: ", 0), 0u) << result.err;
        EXPECT_EQ(result.exit_status, 1);
        // Tells an orderly failure from a crash: a program killed by a signal would leave a
        // nonzero value here.
        EXPECT_EQ(result.signal, 0);
    }
}

// The dependency generator: each typelib file answered for itself, from the
// file alone (the search path plays no part), in the order given.
TEST(TypelibneedsGenerator, AnswersEachFile)
{
    const std::string dir = TEST_TYPELIB_DIR;
    scratch_dir scratch;
    // Used in the row for standard input, where names are separated by newlines alone: the space
    // must stay part of the name. That row also has an empty line between two names, which is
    // passed over.
    const std::string spaced = scratch.file("with space.typelib");
    // The name says Renamed 9.9 while the content is Versioned 2.0. The row that uses it expects
    // "typelib(Versioned) = 2.0", so an answer made from the file name would show.
    const std::string renamed = scratch.file("Renamed-9.9.typelib");
    const std::string text = scratch.file("text.typelib");
    write_file(spaced, read_file(dir + "/Several-1.0.typelib"));
    write_file(renamed, read_file(dir + "/Versioned-2.0.typelib"));
    write_file(text, std::string(200, '#'));
    // The typelib magic alone, and all of it but its last byte.
    const std::string magic = scratch.file("magic.typelib");
    const std::string part_of_magic = scratch.file("part.typelib");
    // The lengths are given because they are the point: 4 + 1 + 8 + 2 bytes and the final \032
    // make 16. With all 16 the file is taken for a typelib and fails for being too short, so its
    // message carries the length; with 15 it is just "not a typelib file".
    write_file(magic, std::string("GOBJ\nMETADATA\r\n\032", 16));
    write_file(part_of_magic, std::string("GOBJ\nMETADATA\r\n", 15));
    const std::string link = scratch.file("Link-1.0.typelib");
    // The link leads to a good typelib, so following it would print "typelib(NoLib) = 1.0". The
    // row that names the link expects no output, which shows that it was recognized as a link and
    // not merely unreadable.
    EXPECT_EQ(symlink((dir + "/NoLib-1.0.typelib").c_str(), link.c_str()), 0);
    // Goes before the rejected placeholder and the next string after it, so "%N" gives
    // "typelibneeds: --format: %N is not a placeholder: ...". A template that ends in a lone
    // percent sign is reported as "%".
    const std::string hint_format = "typelibneeds: --format: ";
    const std::string placeholders = " is not a placeholder: use %n (namespace), %l (namespace in "
                                     "lower case), %v (version), %L (a program's line) or %% (a "
                                     "percent sign)\n";
    // A file's provides come before its requires even when --requires is given first, and equal
    // lines are not merged: the Hyph row prints "typelib(Hyph) = 1.0_beta" twice, once as provided
    // and once as needed by UsesHyph. The '-' turns into '_' only in rpm's form; a template keeps
    // "1.0-beta". An unreadable file makes the status 1, but the files after it are still
    // answered, whereas a usage error prints no answers at all.
    const cli_case cases[] = {
        {"several_direct_needs",
         {"--provides", "--requires", "Top-1.0.typelib"},
         "",
         "typelib(Top) = 1.0\ntypelib(Doubled) = 1.0\ntypelib(Mid) = 1.0\n",
         "",
         0},
        {"a_typelib_has_no_line",
         {"--requires", "--format", "%n-%v:%L.", "Top-1.0.typelib"},
         "",
         "Doubled-1.0:.\nMid-1.0:.\n",
         "",
         0},
        {"needs_not_installed",
         {"--requires", "Dep-1.0.typelib"},
         "",
         "typelib(Missing) = 1.0\n",
         "",
         0},
        {"two_versions_of_a_namespace",
         {"--requires", "--provides", "Versioned-1.0.typelib", "Versioned-2.0.typelib"},
         "",
         "typelib(Versioned) = 1.0\ntypelib(Versioned) = 2.0\ntypelib(NoLib) = 1.0\n",
         "",
         0},
        {"provides_what_the_file_holds",
         {"--provides", renamed},
         "",
         "typelib(Versioned) = 2.0\n",
         "",
         0},
        {"shared_libraries",
         {"--requires", "--print-shlibs", "Pathed-1.0.typelib"},
         "",
         "libpathed.so.1()(64bit)\nlibhelper.so.2()(64bit)\nlibplain.so.3()(64bit)\n",
         "typelibneeds: Pathed-1.0.typelib: shared library /usr/lib/libpathed.so.1 is named with a "
         "directory; required as libpathed.so.1\n"
         "typelibneeds: Pathed-1.0.typelib: shared library ../build/libhelper.so.2 is named with a "
         "directory; required as libhelper.so.2\n",
         0},
        {"shared_libraries_then_typelibs",
         {"--requires", "--print-shlibs", "Several-1.0.typelib"},
         "",
         "libseveral.so.0()(64bit)\ntypelib(NoLib) = 1.0\ntypelib(Doubled) = 1.0\n",
         "",
         0},
        {"template",
         {"--provides", "--requires", "--format", "gir1.2-%l-%v %n 100%%", "Several-1.0.typelib"},
         "",
         "gir1.2-several-1.0 Several 100%\ngir1.2-nolib-1.0 NoLib 100%\n"
         "gir1.2-doubled-1.0 Doubled 100%\n",
         "",
         0},
        {"template_with_an_unknown_placeholder",
         {"--provides", "--format", "typelib(%N)", "Several-1.0.typelib"},
         "",
         "",
         hint_format + "%N" + placeholders,
         1},
        {"template_with_a_letter_that_is_no_placeholder",
         {"--provides", "--format", "typelib(%x)", "Several-1.0.typelib"},
         "",
         "",
         hint_format + "%x" + placeholders,
         1},
        {"template_ending_in_a_percent_sign",
         {"--provides", "--format", "%n%", "Several-1.0.typelib"},
         "",
         "",
         hint_format + "%" + placeholders,
         1},
        {"names_on_standard_input",
         {"--provides", "--multifile"},
         "Dep-1.0.typelib\n\n" + spaced + "\n",
         ";Dep-1.0.typelib\ntypelib(Dep) = 1.0\n;" + spaced + "\ntypelib(Several) = 1.0\n",
         "",
         0},
        {"multifile",
         {"--requires", "--multifile", "Dep-1.0.typelib", "NoLib-1.0.typelib",
          "Several-1.0.typelib"},
         "",
         ";Dep-1.0.typelib\ntypelib(Missing) = 1.0\n;NoLib-1.0.typelib\n;Several-1.0.typelib\n"
         "typelib(NoLib) = 1.0\ntypelib(Doubled) = 1.0\n",
         "",
         0},
        {"bad_files_among_good_ones",
         {"--provides", "Dep-1.0.typelib", text, "NoLib-1.0.typelib", "gone.typelib"},
         "",
         "typelib(Dep) = 1.0\ntypelib(NoLib) = 1.0\n",
         "typelibneeds: " + text + ": not a typelib file\n" +
             "typelibneeds: gone.typelib: No such file or directory\n",
         1},
        // rpm 4.18 ignores a generator's status: a line that no dependency can start
        // with stops the build, and rpm shows it.
        {"unanswered_files_stop_rpmbuild",
         {"--provides", "--stop-rpmbuild", "Dep-1.0.typelib", text, "NoLib-1.0.typelib",
          scratch.path},
         "",
         "typelib(Dep) = 1.0\n!typelibneeds: " + text +
             ": not a typelib file\ntypelib(NoLib) = 1.0\n" + "!typelibneeds: " + scratch.path +
             ": Is a directory\n",
         "typelibneeds: " + text + ": not a typelib file\ntypelibneeds: " + scratch.path +
             ": Is a directory\n",
         1},
        {"the_start_of_a_typelib",
         {"--provides", magic, part_of_magic},
         "",
         "",
         "typelibneeds: " + magic +
             ": not a typelib file: The specified typelib length 16 is too short\n"
             "typelibneeds: " +
             part_of_magic + ": not a typelib file\n",
         1},
        {"gir_file",
         {"--provides", "Base-1.0.gir"},
         "",
         "",
         "typelibneeds: Base-1.0.gir: a .gir file is the source of a typelib: compile it into "
         "one with g-ir-compiler\n",
         1},
        // A link is answered for nothing: its target is a file of its own. rpm
        // hands over names on standard input, by hand they are told.
        {"link_named_by_hand",
         {"--provides", "--requires", link},
         "",
         "",
         "typelibneeds: " + link +
             ": a symbolic link, answered for nothing: its target is answered "
             "where it is given itself\n",
         0},
        {"link_on_standard_input",
         {"--provides", "--requires"},
         link + "\nNoLib-1.0.typelib\n",
         "typelib(NoLib) = 1.0\n",
         "",
         0},
        // rpm names a 32-bit library plainly.
        {"shared_libraries_of_a_32_bit_build",
         {"--requires", "--print-shlibs", "--isa-bits", "32", "Several-1.0.typelib"},
         "",
         "libseveral.so.0\ntypelib(NoLib) = 1.0\ntypelib(Doubled) = 1.0\n",
         "",
         0},
        {"shared_libraries_of_a_64_bit_build",
         {"--requires", "--print-shlibs", "--isa-bits", "64", "Several-1.0.typelib"},
         "",
         "libseveral.so.0()(64bit)\ntypelib(NoLib) = 1.0\ntypelib(Doubled) = 1.0\n",
         "",
         0},
        {"isa_bits_neither_32_nor_64",
         {"--requires", "--print-shlibs", "--isa-bits", "16", "Several-1.0.typelib"},
         "",
         "",
         "typelibneeds: --isa-bits takes 32 or 64, the build's word size (rpm's %{__isa_bits})\n",
         1},
        // rpm holds no '-' in a version: provides and requires both say '_'.
        {"hyphenated_version_in_rpm_form",
         {"--provides", "--requires", "Hyph-1.0-beta.typelib", "UsesHyph-1.0.typelib"},
         "",
         "typelib(Hyph) = 1.0_beta\ntypelib(UsesHyph) = 1.0\ntypelib(Hyph) = 1.0_beta\n",
         "",
         0},
        {"hyphenated_version_in_a_template",
         {"--provides", "--requires", "--format", "gir1.2-%l-%v", "UsesHyph-1.0.typelib"},
         "",
         "gir1.2-useshyph-1.0\ngir1.2-hyph-1.0-beta\n",
         "",
         0},
        // Usage errors: a message that says what to do, status 1.
        {"namespace_instead_of_a_file",
         {"--requires", "GLib"},
         "",
         "",
         "typelibneeds: GLib is a namespace: --provides and --requires read typelib files; give "
         "the path of its .typelib file\n",
         1},
        {"mixed_with_print_typelibs",
         {"--requires", "--print-typelibs", "Dep-1.0.typelib"},
         "",
         "",
         "typelibneeds: --print-typelibs cannot be mixed with --provides or --requires, which list "
         "a typelib's direct needs: drop --print-typelibs\n",
         1},
        {"with_version",
         {"--provides", "--version", "1.0", "Dep-1.0.typelib"},
         "",
         "",
         "typelibneeds: --version cannot be mixed with --provides or --requires, which answer each "
         "typelib file for the version it holds: drop --version\n",
         1},
        {"print_shlibs_without_requires",
         {"--provides", "--print-shlibs", "Dep-1.0.typelib"},
         "",
         "",
         "typelibneeds: --print-shlibs lists requirements: add --requires\n",
         1},
        {"format_without_the_generator",
         {"--print-shlibs", "--format", "%n", "Dep"},
         "",
         "",
         "typelibneeds: --format, --multifile, --isa-bits, --stop-rpmbuild, --plugins, --host "
         "and --verbose go with --provides, --requires or --recommends\n",
         1},
        {"isa_bits_without_the_generator",
         {"--print-shlibs", "--isa-bits", "32", "Dep"},
         "",
         "",
         "typelibneeds: --format, --multifile, --isa-bits, --stop-rpmbuild, --plugins, --host "
         "and --verbose go with --provides, --requires or --recommends\n",
         1},
    };
    std::size_t index = 0;
    program_run run;
    // The scratch directory holds none of the needs under their own names, so a generator that
    // looked them up would warn or fail. The rows expect neither, Dep with its missing need
    // included.
    run.environment = {"GI_TYPELIB_PATH=" + scratch.path, "LC_ALL=C.UTF-8"};
    // Lets the rows give bare file names. The program repeats a name as it was given, in messages
    // and in the ';' lines, so the expected texts hold the bare names as well.
    run.working_dir = TEST_TYPELIB_DIR;
    for (const cli_case &c : cases) {
        // The index moves on for skipped rows too, so each row keeps its number. All rows share
        // one run, as they need the same environment and directory.
        if (runs_in_sample(index++, 3))
            expect_run(TYPELIBNEEDS_PATH, c, run);
    }
}

// Answering a namespace loads what the minimal loader of a typelib loads, no more:
// the generator, with the C++ runtime and libelf, is a module of its own.
TEST(TypelibneedsBuild, AnsweringANamespaceLoadsOnlyTheIntrospectionLibrary)
{
    // The macro is read as a value here and by #if further down, so every build has to define it
    // as a number; left undefined, it would count as 0 there but not compile here.
    if (PEEKTOOLS_SANITIZED)
        GTEST_SKIP() << "sanitizer builds link their runtimes too";
    // The string is compared whole: each name is followed by a space, the last one too, and their
    // order counts. One more library linked into the program, such as the C++ runtime, fails the
    // test.
    EXPECT_EQ(needed_libraries(TYPELIBNEEDS_PATH),
              "libgirepository-1.0.so.1 libglib-2.0.so.0 libc.so.6 ");
}

// The lines are searched for one by one, so other text may stand between them and their order is
// free. The newline inside most entries fixes where a line ends, and the one that starts the last
// entry puts the version at the start of a line.
TEST(TypelibneedsHelp, ShowsTheOptionTable)
{
    const program_result result = run_needs({"--help"});
    EXPECT_EQ(result.exit_status, 0);
    for (const char *line :
         {"NAMESPACE - Inspect GI typelib\n",
          "  --version=VERSION     Typelib version to inspect\n",
          "  --print-shlibs        List the shared libraries the typelib "
          "requires\n",
          "  --print-typelibs      List other typelibs the inspected typelib "
          "requires\n",
          "  typelibneeds [--version VERSION] [--print-shlibs] [--print-typelibs] "
          "FILE.typelib\n",
          "  typelibneeds --provides|--requires|--recommends [--print-shlibs] [--isa-bits BITS]\n",
          "  --isa-bits=BITS       The build's word size, 32 or 64 (default), for the names of "
          "shared libraries\n",
          "  --stop-rpmbuild       For a file that cannot be answered, also print a line that "
          "stops rpmbuild\n",
          "\ntypelibneeds " PEEKTOOLS_VERSION " (peektools)\n"})
        EXPECT_NE(result.out.find(line), std::string::npos) << line << result.out;
}

// Memory that the program owns is released on success and failure paths alike.
TEST(TypelibneedsMemory, NoDefiniteLeaksUnderValgrind)
{
#if PEEKTOOLS_SANITIZED
    // In such a build the rest of the body is not compiled at all.
    GTEST_SKIP() << "sanitizer build: LeakSanitizer checks every run instead";
#else
    if (access("/usr/bin/valgrind", X_OK) != 0)
        GTEST_SKIP() << "valgrind is not installed";
    // The order of the two conditions matters: getenv gives null for an unset variable, and a
    // std::string must not be made from null, so the variable is read only once a wrapper is known
    // to be in use.
    if (programs_are_wrapped() &&
        std::string(std::getenv("PEEKTOOLS_TEST_WRAPPER")).find("valgrind") != std::string::npos)
        GTEST_SKIP() << "the test wrapper runs every program under valgrind already";
    // Each run leaves the program by another way: a full answer, a version that is not found, a
    // bad option, one namespace too many, a missing file, and a generator run where good files
    // stand beside a missing one and one that is no typelib.
    const std::vector<std::vector<std::string>> runs = {
        {"--print-shlibs", "--print-typelibs", "--version", "1.0", "Several"},
        {"--print-shlibs", "--version", "9.0", "Several"},
        {"--bogus"},
        {"--version", "1.0", "A", "B"},
        {"--print-shlibs", TEST_TYPELIB_DIR "/gone.typelib"},
        {"--provides", "--requires", "--print-shlibs", TEST_TYPELIB_DIR "/Pathed-1.0.typelib",
         TEST_TYPELIB_DIR "/Top-1.0.typelib", TEST_TYPELIB_DIR "/gone.typelib",
         TEST_TYPELIB_DIR "/../CTestTestfile.cmake"},
    };
    for (const std::vector<std::string> &args : runs) {
        program_run run;
        // Only memory that is definitely lost counts as a leak error, not what is still reachable
        // at exit. 99 is set apart from the statuses 0 and 1 that typelibneeds itself returns, so
        // a report by valgrind cannot be mistaken for an ordinary failure.
        run.args = {"/usr/bin/valgrind",   "-q",
                    "--leak-check=full",   "--errors-for-leak-kinds=definite",
                    "--error-exitcode=99", TYPELIBNEEDS_PATH};
        run.args.insert(run.args.end(), args.begin(), args.end());
        run.environment = {"GI_TYPELIB_PATH=" TEST_TYPELIB_DIR};
        const program_result result = run_program(run);
        // The status is not required to be 0, since most of these runs are meant to fail with 1.
        // The signal is checked separately, because a crash need not end in status 99.
        EXPECT_NE(result.exit_status, 99) << result.err;
        EXPECT_EQ(result.signal, 0);
    }
#endif
}

} // namespace

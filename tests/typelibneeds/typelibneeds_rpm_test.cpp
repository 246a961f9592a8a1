// typelibneeds as rpm's dependency generator, with the real rpmbuild.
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

// The fixtures' versioned needs find typelibs of no dependencies first, whatever the
// machine has installed: their unversioned needs stay so on every machine.
const bool shadow_search_path = setenv("GI_TYPELIB_PATH", SHADOW_TYPELIB_DIR, 1) == 0;

// rpm reads the generator's answers. Packages are built with the real rpmbuild
// and the rpm file attributes that `cmake --install` puts beside the installed
// typelibneeds, which they name: what is tested is what ships.
struct rpm_build {
    program_result result;
    std::string package; // the .rpm file, when the build passed
};

class TypelibneedsRpm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(shadow_search_path);
        if (access("/usr/bin/rpmbuild", X_OK) != 0)
            GTEST_SKIP() << "rpmbuild is not installed (Debian's rpm package)";
        const program_result installed =
            run_args({"/usr/bin/cmake", "--install", BUILD_DIR, "--prefix", dir.file("installed")});
        ASSERT_EQ(installed.exit_status, 0) << installed.out << installed.err;
        attr_dir = dir.file("installed/lib/rpm/fileattrs");
        ASSERT_NE(
            read_file(attr_dir + "/typelib.attr").find(dir.file("installed/bin/typelibneeds")),
            std::string::npos);
    }

    // Builds package name for target, holding the typelibs (files of the test
    // directory) in libdir, after the shell commands of extra_install.
    rpm_build build(const std::string &name, const std::vector<std::string> &typelibs,
                    const std::string &target = "x86_64",
                    const std::string &libdir = "/usr/lib64/girepository-1.0",
                    const std::string &extra_install = "", const std::string &extra_files = "")
    {
        std::string rpmspec = "Name: " + name +
                              "\nVersion: 1\nRelease: 1\nSummary: typelibs\nLicense: MIT\n"
                              "%description\nTypelibs made for the tests.\n"
                              "%install\nmkdir -p %{buildroot}" +
                              libdir + "\n";
        for (const std::string &typelib : typelibs)
            rpmspec += "cp " TEST_TYPELIB_DIR "/" + typelib + " %{buildroot}" + libdir + "/\n";
        rpmspec += extra_install + "%files\n" + libdir + "\n" + extra_files;
        const std::string rpmspec_file = dir.file(name + ".rpmspec");
        write_file(rpmspec_file, rpmspec);
        program_run run;
        run.args = {"/usr/bin/rpmbuild",        "-bb", "--nodeps", "--target", target, "--define",
                    "_fileattrsdir " + attr_dir};
        // --target has rpmbuild read its macros anew, which drops a file given with
        // --load: each line of the installed files goes in as a --define.
        for (const char *attr_name : {"typelib.attr", "giprograms.attr"}) {
            const std::string attr = read_file(attr_dir + "/" + attr_name);
            for (std::size_t at = 0, end; (end = attr.find('\n', at)) != std::string::npos;
                 at = end + 1) {
                if (attr[at] == '%') {
                    run.args.insert(run.args.end(),
                                    {"--define", attr.substr(at + 1, end - at - 1)});
                }
            }
        }
        run.args.insert(run.args.end(), {"--define", "_topdir " + dir.file("top"), rpmspec_file});
        run.environment = {"HOME=" + dir.path};
        rpm_build built{run_program(run), ""};
        if (built.result.exit_status == 0)
            built.package = dir.file("top/RPMS/" + target + "/" + name + "-1-1." + target + ".rpm");
        return built;
    }

    static std::string query(const std::string &what, const std::string &package)
    {
        return run_args({"/usr/bin/rpm", "-qp", what, package}).out;
    }

    scratch_dir dir;
    std::string attr_dir;
};

TEST_F(TypelibneedsRpm, ListsWhatEachTypelibProvidesAndNeeds)
{
    const rpm_build built = build("typelibs", {"Versioned-2.0.typelib", "Top-1.0.typelib"});
    ASSERT_EQ(built.result.exit_status, 0) << built.result.out << built.result.err;
    EXPECT_EQ(query("--provides", built.package),
              "typelib(Top) = 1.0\ntypelib(Versioned) = 2.0\ntypelibs = 1-1\n"
              "typelibs(x86-64) = 1-1\n");
    const std::string needs = query("--requires", built.package);
    for (const char *line :
         {"libtop.so.1()(64bit)\n", "libversioned.so.2()(64bit)\n", "typelib(Doubled) = 1.0\n",
          "typelib(Mid) = 1.0\n", "typelib(NoLib) = 1.0\n"})
        EXPECT_NE(needs.find(line), std::string::npos) << line << needs;
}

// rpm 4.18 ignores a generator's status; the line it rejects stops the build,
// and the log names the file and the cause.
TEST_F(TypelibneedsRpm, TypelibThatCannotBeReadStopsTheBuild)
{
    const rpm_build built =
        build("oops", {"Top-1.0.typelib"}, "x86_64", "/usr/lib64/girepository-1.0",
              "printf '<html><body>gone</body></html>\\n' > "
              "%{buildroot}/usr/lib64/girepository-1.0/Oops-1.0.typelib\n");
    EXPECT_NE(built.result.exit_status, 0);
    const std::string log = built.result.out + built.result.err;
    EXPECT_NE(log.find("girepository-1.0/Oops-1.0.typelib: not a typelib file"), std::string::npos)
        << log;
    EXPECT_NE(log.find("error: Dependency tokens must begin with alpha-numeric, '_' or '/': "
                       "!typelibneeds: "),
              std::string::npos)
        << log;
}

// A 32-bit build names its libraries plainly, as rpm does; Debian's multiarch
// directory is read too.
TEST_F(TypelibneedsRpm, ThirtyTwoBitBuildNamesLibrariesPlainly)
{
    const rpm_build built = build("several32", {"Several-1.0.typelib"}, "i686",
                                  "/usr/lib/i386-linux-gnu/girepository-1.0");
    ASSERT_EQ(built.result.exit_status, 0) << built.result.out << built.result.err;
    const std::string needs = query("--requires", built.package);
    EXPECT_NE(needs.find("libseveral.so.0\n"), std::string::npos) << needs;
    EXPECT_EQ(needs.find("(64bit)"), std::string::npos) << needs;
    EXPECT_NE(needs.find("typelib(NoLib) = 1.0\n"), std::string::npos) << needs;
    EXPECT_NE(query("--provides", built.package).find("typelib(Several) = 1.0\n"),
              std::string::npos);
}

// rpmbuild hands over a packaged link itself: its target, packaged too, is
// answered for itself, and the link for nothing.
TEST_F(TypelibneedsRpm, AbsoluteLinkToAPackagedTypelib)
{
    const rpm_build built =
        build("linked", {"NoLib-1.0.typelib"}, "x86_64", "/usr/lib64/girepository-1.0",
              "ln -s /usr/lib64/girepository-1.0/NoLib-1.0.typelib "
              "%{buildroot}/usr/lib64/girepository-1.0/Alias-1.0.typelib\n");
    ASSERT_EQ(built.result.exit_status, 0) << built.result.out << built.result.err;
    // The link would not resolve outside the build root: answered, it would stop the build.
    EXPECT_EQ(built.result.err.find("typelibneeds: "), std::string::npos) << built.result.err;
    EXPECT_EQ(query("--provides", built.package),
              "linked = 1-1\nlinked(x86-64) = 1-1\ntypelib(NoLib) = 1.0\n");
}

// Programs: a Python launcher, a gjs launcher without a suffix and a resource
// bundle, picked by their paths and by rpm's magic, beside a typelib.
TEST_F(TypelibneedsRpm, ProgramsRequireAndRecommend)
{
    const rpm_build built =
        build("programs", {"NoLib-1.0.typelib"}, "x86_64", "/usr/lib64/girepository-1.0",
              "mkdir -p %{buildroot}/usr/bin %{buildroot}/usr/share/app\n"
              "(echo '#!/usr/bin/python3'; cat " PROGRAMS_DIR
              "/optional.py) > %{buildroot}/usr/bin/pyapp\n"
              "cp " PROGRAMS_DIR "/gjs-launcher %{buildroot}/usr/bin/gjsapp\n"
              "chmod 755 %{buildroot}/usr/bin/pyapp %{buildroot}/usr/bin/gjsapp\n"
              "cp " BUNDLE_PATH " %{buildroot}/usr/share/app/app.gresource\n"
              "mkdir -p %{buildroot}/usr/share/doc/app\n"
              "echo 'const D = imports.gi.DocExample; try { imports.gi.DocOption; } catch (e) {}'"
              " > %{buildroot}/usr/share/doc/app/ex.js\n",
              "/usr/bin/pyapp\n/usr/bin/gjsapp\n/usr/share/app/app.gresource\n"
              "/usr/share/doc/app/ex.js\n");
    ASSERT_EQ(built.result.exit_status, 0) << built.result.out << built.result.err;
    const std::string needs = query("--requires", built.package);
    EXPECT_EQ(needs.find("DocExample"), std::string::npos) << needs;
    for (const char *line :
         {"(typelib(Gtk) = 4.0 or typelib(Gtk) = 3.0)\n", "typelib(Gtk) = 4.0\n",
          "typelib(Notify) = 0.7\n", "typelib(Handy)\n", "typelib(Adw) = 1\n",
          "typelib(GLib) = 2.0\n", "typelib(Soup) = 3.0\n", "typelib(Gio) = 2.0\n"})
        EXPECT_NE(needs.find(line), std::string::npos) << line << needs;
    const std::string recommends = query("--recommends", built.package);
    EXPECT_EQ(recommends, "typelib(AppIndicator3)\ntypelib(Secret)\n");
    EXPECT_NE(query("--provides", built.package).find("typelib(NoLib) = 1.0\n"), std::string::npos);
}

// An rpm package names its plugins: their needs are recommended, not required.
TEST_F(TypelibneedsRpm, PluginsNamedInTheSpecAreRecommended)
{
    const rpm_build built =
        build("plugins", {}, "x86_64", "/usr/lib64/girepository-1.0",
              "%global __typelibneeds_plugins --plugins '*/plugins/*'\n"
              "mkdir -p %{buildroot}/usr/share/app/plugins\n"
              "echo 'from gi.repository import Vte' > %{buildroot}/usr/share/app/plugins/term.py\n"
              "echo 'from gi.repository import Gtk' > %{buildroot}/usr/share/app/main.py\n",
              "/usr/share/app\n");
    ASSERT_EQ(built.result.exit_status, 0) << built.result.out << built.result.err;
    const std::string needs = query("--requires", built.package);
    EXPECT_NE(needs.find("\ntypelib(Gtk)\n"), std::string::npos) << needs;
    EXPECT_EQ(needs.find("Vte"), std::string::npos) << needs;
    EXPECT_EQ(query("--recommends", built.package), "typelib(Vte)\n");
}

// rpm 4.18 has no multifile protocol: it reads the ";FILE" lines as
// dependencies, and the second recipe fails every build there.
TEST_F(TypelibneedsRpm, MultifileRecipeFailsOnAnRpmWithoutTheProtocol)
{
    const program_result version = run_args({"/usr/bin/rpm", "--version"});
    if (version.out != "RPM version 4.18.0\n")
        GTEST_SKIP() << "shown for rpm 4.18 only, not " << version.out;
    std::string attr = read_file(attr_dir + "/typelib.attr");
    for (const std::string option : {" --provides", " --requires"})
        attr.replace(attr.find(option), option.size(), option + " --multifile");
    attr += "%__typelib_protocol multifile\n";
    write_file(attr_dir + "/typelib.attr", attr);
    const rpm_build built = build("multifile", {"NoLib-1.0.typelib"});
    EXPECT_NE(built.result.exit_status, 0);
    EXPECT_NE(built.result.err.find("Dependency tokens must begin with alpha-numeric, '_' or '/': "
                                    ";"),
              std::string::npos)
        << built.result.err;
}

// rpm holds no '-' in a version: a typelib version 1.0-beta is provided and
// required as 1.0_beta, so that the two meet, and 1.0 is not taken for it.
TEST_F(TypelibneedsRpm, HyphenatedVersionsMeet)
{
    const rpm_build hyph = build("hyph", {"Hyph-1.0-beta.typelib"});
    ASSERT_EQ(hyph.result.exit_status, 0) << hyph.result.out << hyph.result.err;
    const rpm_build uses = build("useshyph", {"UsesHyph-1.0.typelib"});
    ASSERT_EQ(uses.result.exit_status, 0) << uses.result.out << uses.result.err;
    EXPECT_NE(query("--provides", hyph.package).find("typelib(Hyph) = 1.0_beta\n"),
              std::string::npos);
    EXPECT_NE(query("--requires", uses.package).find("typelib(Hyph) = 1.0_beta\n"),
              std::string::npos);
    const std::string db = dir.file("db");
    const program_result justdb =
        run_args({"/usr/bin/rpm", "--dbpath", db, "-i", "--justdb", "--nodeps", hyph.package});
    ASSERT_EQ(justdb.exit_status, 0) << justdb.err;
    const program_result meets =
        run_args({"/usr/bin/rpm", "--dbpath", db, "-i", "--test", uses.package});
    EXPECT_EQ(meets.exit_status, 0) << meets.out << meets.err;
    const program_result older =
        run_args({"/usr/bin/rpm", "--dbpath", db, "-q", "--whatprovides", "typelib(Hyph) = 1.0"});
    EXPECT_NE(older.exit_status, 0) << older.out;
}

} // namespace

// Debian's packagers: source packages built with the real dpkg-buildpackage and
// debhelper, with dh_typelibneeds and its sequence as `cmake --install` puts them.
#include "run_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A package of the tests' own, installed into a copy of dpkg's database.
struct fake_package {
    std::string name;
    std::string depends;
    std::string provides;
    // Paths of the files it ships (typelibs, a host's programs): dpkg's database
    // lists them; what is installed below the copy is a placeholder.
    std::vector<std::string> typelibs;
};

// Creates ROOT/PATH and each directory above it that is missing.
void make_dirs(const std::string &root, const std::string &path)
{
    const std::string whole = root + "/" + path;
    for (std::size_t slash = whole.find('/', 1); slash != std::string::npos;
         slash = whole.find('/', slash + 1))
        mkdir(whole.substr(0, slash).c_str(), 0755);
    mkdir(whole.c_str(), 0755);
}

std::string host_multiarch()
{
    const program_result arch = run_args({"/usr/bin/dpkg-architecture", "-qDEB_HOST_MULTIARCH"});
    return arch.out.substr(0, arch.out.find('\n'));
}

class TypelibneedsDebian : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access("/usr/bin/dpkg-buildpackage", X_OK) != 0 || access("/usr/bin/dh", X_OK) != 0)
            GTEST_SKIP() << "needs dpkg-buildpackage and debhelper (Debian's dpkg-dev, debhelper)";
        const program_result installed =
            run_args({"/usr/bin/cmake", "--install", BUILD_DIR, "--prefix", dir.file("installed")});
        ASSERT_EQ(installed.exit_status, 0) << installed.out << installed.err;
    }

    // A copy of this machine's dpkg database, with the packages installed into it
    // by dpkg itself (their files land below the copy, not on the machine); the
    // builds that follow read it through DPKG_ADMINDIR.
    void install_into_copy(const std::vector<fake_package> &packages)
    {
        const std::string root = dir.file("dpkg-root");
        admindir = root + "/var/lib/dpkg";
        for (const char *sub : {"info", "updates", "triggers"})
            make_dirs(root, std::string("var/lib/dpkg/") + sub);
        ASSERT_TRUE(write_file(admindir + "/status", read_file("/var/lib/dpkg/status")));
        DIR *info = opendir("/var/lib/dpkg/info");
        ASSERT_NE(info, nullptr);
        while (const dirent *entry = readdir(info)) {
            const std::string name = entry->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".list") == 0)
                symlink(("/var/lib/dpkg/info/" + name).c_str(),
                        (admindir + "/info/" + name).c_str());
        }
        closedir(info);
        std::vector<std::string> install = {"/usr/bin/dpkg",
                                            "--root=" + root,
                                            "--force-not-root",
                                            "--force-depends",
                                            "--force-downgrade",
                                            "--force-breaks",
                                            "-i"};
        for (const fake_package &package : packages) {
            const std::string tree = dir.file("fake/" + package.name);
            make_dirs(dir.path, "fake/" + package.name + "/DEBIAN");
            std::string control = "Package: " + package.name +
                                  "\nVersion: 99.0\nArchitecture: all\n"
                                  "Maintainer: Test <test@example.org>\n";
            if (!package.depends.empty())
                control += "Depends: " + package.depends + "\n";
            if (!package.provides.empty())
                control += "Provides: " + package.provides + "\n";
            write_file(tree + "/DEBIAN/control", control + "Description: made by the tests\n");
            for (const std::string &typelib : package.typelibs) {
                make_dirs(tree, typelib.substr(0, typelib.rfind('/')));
                write_file(tree + typelib, "not read: only dpkg's database is\n");
            }
            const std::string deb = tree + ".deb";
            const program_result built =
                run_args({"/usr/bin/dpkg-deb", "--root-owner-group", "-b", tree, deb});
            ASSERT_EQ(built.exit_status, 0) << built.err;
            install.push_back(deb);
        }
        const program_result done = run_args(install);
        ASSERT_EQ(done.exit_status, 0) << done.out << done.err;
    }

    // A source package: its control file's binary stanzas, and for each binary
    // package the files it ships ({path below its tree, content}).
    void write_source(const std::string &build_depends, const std::string &stanzas,
                      const std::vector<std::pair<std::string, std::string>> &files,
                      const std::string &dh_line = "dh $@")
    {
        const std::string source = dir.file("src");
        make_dirs(source, "debian/source");
        write_file(source + "/debian/changelog",
                   "demo (1.0) unstable; urgency=medium\n\n  * Made by the tests.\n\n"
                   " -- Test <test@example.org>  Thu, 17 Dec 2026 10:00:00 +0000\n");
        write_file(source + "/debian/control",
                   "Source: demo\nSection: misc\nPriority: optional\n"
                   "Maintainer: Test <test@example.org>\n"
                   "Build-Depends: debhelper-compat (= 13)" +
                       build_depends + "\nStandards-Version: 4.6.2\nRules-Requires-Root: no\n\n" +
                       stanzas);
        std::string rules =
            "#!/usr/bin/make -f\n%:\n\t" + dh_line + "\n\noverride_dh_auto_install:\n";
        for (const auto &[path, content] : files) {
            const std::string copy = "files/" + path;
            make_dirs(source, copy.substr(0, copy.rfind('/')));
            write_file(source + "/" + copy, content);
            const std::string target = "debian/" + path;
            rules += "\tinstall -D -m 644 " + copy + " " + target + "\n";
        }
        write_file(source + "/debian/rules", rules);
        chmod((source + "/debian/rules").c_str(), 0755);
    }

    std::vector<std::string> environment() const
    {
        const char *path = std::getenv("PATH");
        std::vector<std::string> env = {
            "PATH=" + dir.file("installed/bin") + ":" + (path ? path : "/usr/bin:/bin"),
            "PERL5LIB=" + dir.file("installed/share/perl5"), "HOME=" + dir.path};
        if (!admindir.empty())
            env.push_back("DPKG_ADMINDIR=" + admindir);
        return env;
    }

    program_result build()
    {
        program_run run;
        run.args = {"/usr/bin/dpkg-buildpackage", "-us", "-uc", "-b", "-d"};
        const std::string source = dir.file("src");
        run.working_dir = source.c_str();
        run.environment = environment();
        run.environment.push_back("DH_VERBOSE=1");
        return run_program(run);
    }

    // dh_typelibneeds again, on the tree that the build left.
    program_result run_dh(const std::vector<std::string> &args)
    {
        program_run run;
        run.args = {dir.file("installed/bin/dh_typelibneeds")};
        run.args.insert(run.args.end(), args.begin(), args.end());
        const std::string source = dir.file("src");
        run.working_dir = source.c_str();
        run.environment = environment();
        return run_program(run);
    }

    std::string field(const std::string &package, const std::string &name)
    {
        const program_result f =
            run_args({"/usr/bin/dpkg-deb", "-f", dir.file(package + "_1.0_all.deb"), name});
        return f.out;
    }

    scratch_dir dir;
    std::string admindir;
};

const char *const girapp_stanza = "Package: girapp\nArchitecture: all\n"
                                  "Depends: ${misc:Depends}, ${gir:Depends}, gir1.2-stale-1.0\n"
                                  "Recommends: ${gir:Recommends}\n"
                                  "Description: a program for the tests\n Made by the tests.\n";

// Files that need typelibs that gir1.2-glib-2.0 and gir1.2-freedesktop ship (the
// build's own packages); the package ships two typelibs of its own.
std::vector<std::pair<std::string, std::string>> girapp_files()
{
    return {{"girapp/usr/bin/girapp",
             "#!/usr/bin/python3\nimport gi\ngi.require_version('GLib', '2.0')\n"
             "from gi.repository import GLib\ntry:\n    from gi.repository import cairo\n"
             "except ImportError:\n    cairo = None\n"},
            {"girapp/usr/share/girapp/main.js", "import Gio from 'gi://Gio?version=2.0';\n"},
            {"girapp/usr/lib/girepository-1.0/Versioned-2.0.typelib",
             read_file(TEST_TYPELIB_DIR "/Versioned-2.0.typelib")},
            {"girapp/usr/lib/girepository-1.0/NoLib-1.0.typelib",
             read_file(TEST_TYPELIB_DIR "/NoLib-1.0.typelib")}};
}

// Build-Depends: dh-sequence-typelibneeds: each file's needs, through dpkg's
// database; the package's own typelibs need nothing outside it; a hand-written
// gir1.2 line that no file needs is told.
TEST_F(TypelibneedsDebian, FillsTheSubstvarsFromItsFiles)
{
    auto files = girapp_files();
    // A resource bundle, made as glib-compile-resources makes them.
    const std::string bundle_dir = dir.file("bundle");
    mkdir(bundle_dir.c_str(), 0755);
    write_file(bundle_dir + "/window.js", "const {GIRepository} = imports.gi;\n");
    write_file(bundle_dir + "/girapp.gresource.xml",
               "<gresources><gresource prefix=\"/org/example/girapp\"><file>window.js</file>"
               "</gresource></gresources>\n");
    const program_result bundled =
        run_args({GLIB_COMPILE_RESOURCES, "--sourcedir", bundle_dir, "--target",
                  bundle_dir + "/girapp.gresource", bundle_dir + "/girapp.gresource.xml"});
    ASSERT_EQ(bundled.exit_status, 0) << bundled.err;
    files.push_back(
        {"girapp/usr/share/girapp/girapp.gresource", read_file(bundle_dir + "/girapp.gresource")});
    // An example in the documentation needs what no package ships: it is no program.
    files.push_back({"girapp/usr/share/doc/girapp/examples/example.py",
                     "from gi.repository import DocExample\n"});
    write_source(", dh-sequence-typelibneeds", girapp_stanza, files);
    const program_result built = build();
    const std::string log = built.out + built.err;
    ASSERT_EQ(built.exit_status, 0) << log;
    EXPECT_EQ(field("girapp", "Depends"), "gir1.2-glib-2.0, gir1.2-stale-1.0\n");
    EXPECT_EQ(field("girapp", "Recommends"), "gir1.2-freedesktop\n");
    for (const char *line :
         {"girapp: debian/girapp/usr/bin/girapp needs GLib-2.0: gir1.2-glib-2.0\n",
          "girapp: debian/girapp/usr/share/girapp/main.js needs Gio-2.0: gir1.2-glib-2.0\n",
          "girapp: debian/girapp/usr/share/girapp/girapp.gresource needs GIRepository: "
          "gir1.2-glib-2.0\n",
          "girapp: debian/girapp/usr/bin/girapp can use cairo: gir1.2-freedesktop\n",
          "dh_typelibneeds: warning: girapp: gir1.2-stale-1.0, written in Depends in "
          "debian/control, is needed by none of its files and is no package in apt's lists: drop "
          "the line\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    EXPECT_EQ(log.find("needs NoLib"), std::string::npos) << log; // Versioned-2.0 needs it
    EXPECT_EQ(log.find("DocExample"), std::string::npos) << log;

    // debhelper's options: -X leaves a file out, -N a package.
    const program_result excluded = run_dh({"-v", "-Xgirapp.gresource"});
    EXPECT_EQ(excluded.exit_status, 0) << excluded.err;
    EXPECT_NE(excluded.out.find("usr/bin/girapp needs GLib-2.0"), std::string::npos)
        << excluded.out;
    EXPECT_EQ(excluded.out.find("girapp.gresource"), std::string::npos) << excluded.out;
    const program_result none = run_dh({"-v", "-Ngirapp"});
    EXPECT_EQ(none.exit_status, 0) << none.err;
    EXPECT_EQ(none.out.find("needs"), std::string::npos) << none.out;
}

// Packages of every kind against packages installed for the test: a gnome-shell
// extension takes the shell's typelibs from its private directories; a program
// takes the search path's first, then any directory that a package ships them
// in, newest version first; what a program states stays one dependency; a
// hand-written line that a need maps to, by name or through Provides, is kept
// and not warned, and one that stands alone satisfies it; substvars are defined
// where nothing is needed.
TEST_F(TypelibneedsDebian, ServesEveryKindOfPackage)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "installs packages with dpkg, which wants root (CI runs as root)";
    const std::string search_dir = "/usr/lib/" + host_multiarch() + "/girepository-1.0";
    install_into_copy(
        {{"peektools-test-mutter",
          "",
          "",
          {"/usr/lib/peektools-test-mutter/Clutter-11.typelib",
           "/usr/lib/peektools-test-mutter/Meta-11.typelib"}},
         {"gnome-shell",
          "peektools-test-mutter, gir1.2-glib-2.0",
          "",
          {"/usr/lib/gnome-shell/St-1.0.typelib", "/usr/lib/gnome-shell/Shell-0.1.typelib"}},
         {"gir1.2-clutter-1.0", "", "", {search_dir + "/Clutter-1.0.typelib"}},
         {"gir1.2-twice-9.0", "", "", {"/usr/lib/peektools-test/Twice-9.0.typelib"}},
         {"gir1.2-twice-10.0", "", "", {"/usr/lib/peektools-test/Twice-10.0.typelib"}},
         {"gir1.2-toolkit-3.0",
          "",
          "gir1.2-toolkitgdk-3.0 (= 1.0)",
          {"/usr/lib/girepository-1.0/Toolkit-3.0.typelib",
           "/usr/lib/girepository-1.0/ToolkitGdk-3.0.typelib"}}});
    const std::string extension = "usr/share/gnome-shell/extensions/demo@example.org/extension.js";
    write_source(
        ", dh-sequence-typelibneeds",
        "Package: demo-extension\nArchitecture: all\n"
        "Depends: ${misc:Depends}, ${gir:Depends}\nRecommends: ${gir:Recommends}\n"
        "Description: an extension for the tests\n Made by the tests.\n\n"
        "Package: demo-app\nArchitecture: all\n"
        "Depends: ${misc:Depends}, ${gir:Depends}, gir1.2-clutter-1.0 (>= 1.0),\n"
        " gir1.2-toolkitgdk-3.0 | peektools-test-none\n"
        "Recommends: ${gir:Recommends}\n"
        "Description: a program for the tests\n Made by the tests.\n\n"
        "Package: demo-choice\nArchitecture: all\n"
        "Depends: ${misc:Depends}, ${gir:Depends}, gir1.2-toolkitgdk-3.0\n"
        "Description: a program with a choice for the tests\n Made by the tests.\n\n"
        "Package: demo-doc\nArchitecture: all\n"
        "Depends: ${misc:Depends}, ${gir:Depends}\nRecommends: ${gir:Recommends}\n"
        "Description: documents for the tests\n Made by the tests.\n",
        {{"demo-extension/" + extension,
          "const {St, Clutter, Meta, Shell} = imports.gi;\nconst GLib = imports.gi.GLib;\n"},
         {"demo-app/usr/share/demo/app.js",
          "imports.gi.versions.GLib = '2.0';\nimports.gi.versions.ToolkitGdk = '3.0';\n"
          "const {Clutter, GLib, Twice, NoLib, ToolkitGdk} = imports.gi;\n"
          "try { imports.gi.versions.Gio = '2.0'; const Gio = imports.gi.Gio; } catch (e) {}\n"},
         {"demo-app/usr/lib/demo/NoLib-1.0.typelib",
          read_file(TEST_TYPELIB_DIR "/NoLib-1.0.typelib")},
         {"demo-choice/usr/bin/demo-choice",
          "#!/usr/bin/python3\nimport gi\ntry:\n    gi.require_version('Twice', '9.0')\n"
          "except ValueError:\n    gi.require_version('Twice', '10.0')\n"
          "gi.require_version('ToolkitGdk', '3.0')\n"
          "from gi.repository import Twice, ToolkitGdk\n"},
         {"demo-doc/usr/share/doc/demo-doc/notes.txt", "Nothing to load.\n"}});
    const program_result built = build();
    const std::string log = built.out + built.err;
    ASSERT_EQ(built.exit_status, 0) << log;

    EXPECT_EQ(field("demo-extension", "Depends"),
              "gir1.2-glib-2.0, gnome-shell, peektools-test-mutter\n");
    EXPECT_EQ(
        field("demo-app", "Depends"),
        "gir1.2-clutter-1.0 (>= 1.0), gir1.2-glib-2.0, gir1.2-toolkit-3.0, "
        "gir1.2-twice-10.0 | gir1.2-twice-9.0, gir1.2-toolkitgdk-3.0 | peektools-test-none\n");
    // Gio is in gir1.2-glib-2.0, which is required: dpkg-gencontrol would drop it
    // from the field, so the substvars file shows it left out.
    EXPECT_EQ(field("demo-app", "Recommends"), "\n");
    const std::string substvars = read_file(dir.file("src/debian/demo-app.substvars"));
    EXPECT_NE(substvars.find("gir:Recommends=\n"), std::string::npos) << substvars;
    EXPECT_EQ(field("demo-choice", "Depends"),
              "gir1.2-twice-9.0 | gir1.2-twice-10.0, gir1.2-toolkitgdk-3.0\n");
    EXPECT_EQ(field("demo-doc", "Depends"), "\n");
    const std::string twice =
        "dh_typelibneeds: warning: debian/demo-app/usr/share/demo/app.js:3 loads Twice without a "
        "version, so its dependency follows what the build machine has installed "
        "(gir1.2-twice-10.0 | gir1.2-twice-9.0): write the one it needs in Depends in "
        "debian/control\n";
    EXPECT_NE(log.find(twice), std::string::npos) << log;
    EXPECT_EQ(log.find("warning"), log.rfind("warning")) << log; // that one alone
    // GLib has one version: its dependency follows no machine. The app's Clutter
    // is written by hand in Depends: the packager has chosen; the extension's is
    // the shell's.
    for (const char *absent : {"loads St", "loads Shell", "loads Meta", "loads NoLib", "loads GLib",
                               "loads Clutter", "is needed by none", "used, but is not defined"})
        EXPECT_EQ(log.find(absent), std::string::npos) << absent << "\n" << log;
}

// The hosts that run a package's files fix the versions of what those load:
// an editor's plugins take what its own typelib (Top-1.0, which loads Mid-1.0)
// loads, where the package's Depends name the editor; an extension's prefs.js
// takes the versions that the shell's preferences service states, its other
// files those of the shell's library. Without the host the same loads are
// unversioned and warned.
TEST_F(TypelibneedsDebian, HostsFixTheVersionsOfWhatTheyRun)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "installs packages with dpkg, which wants root (CI runs as root)";
    const std::string search_dir = "/usr/lib/" + host_multiarch() + "/girepository-1.0";
    // The hosts' files are read where dpkg's database lists them: in the scratch tree.
    const std::string editor_typelib = dir.file("host/editor/Top-1.0.typelib");
    const std::string shell_library = dir.file("host/shell/libshell.so");
    const std::string prefs_bundle =
        dir.file("host/shell/org.gnome.Shell.Extensions.src.gresource");
    install_into_copy({{"peektools-test-editor", "", "", {editor_typelib}},
                       {"gnome-shell", "peektools-test-shell-common", "", {shell_library}},
                       {"peektools-test-shell-common", "", "", {prefs_bundle}},
                       {"gir1.2-mid-1.0", "", "", {search_dir + "/Mid-1.0.typelib"}},
                       {"gir1.2-mid-2.0", "", "", {search_dir + "/Mid-2.0.typelib"}}});
    make_dirs(dir.path, "host/editor");
    make_dirs(dir.path, "host/shell");
    ASSERT_TRUE(write_file(editor_typelib, read_file(TEST_TYPELIB_DIR "/Top-1.0.typelib")));
    // A host program is read as any program: this one by its first line.
    ASSERT_TRUE(write_file(shell_library, "#!/usr/bin/gjs\nimports.gi.versions.Mid = '1.0';\n"));
    const std::string bundle_dir = dir.file("host/bundle");
    make_dirs(dir.path, "host/bundle");
    ASSERT_TRUE(write_file(bundle_dir + "/main.js", "imports.gi.versions.Mid = '2.0';\n"));
    ASSERT_TRUE(write_file(bundle_dir + "/prefs.gresource.xml",
                           "<gresources><gresource prefix=\"/org/example/prefs\"><file>main.js"
                           "</file></gresource></gresources>\n"));
    const program_result bundled =
        run_args({GLIB_COMPILE_RESOURCES, "--sourcedir", bundle_dir, "--target", prefs_bundle,
                  bundle_dir + "/prefs.gresource.xml"});
    ASSERT_EQ(bundled.exit_status, 0) << bundled.err;

    const std::string plugin = "from gi.repository import Mid\n";
    const std::string extension = "usr/share/gnome-shell/extensions/demo@example.org/";
    const std::string stanza_tail = "Recommends: ${gir:Recommends}\nDescription: for the tests\n"
                                    " Made by the tests.\n\n";
    write_source(
        ", dh-sequence-typelibneeds",
        "Package: demo-plugin\nArchitecture: all\n"
        "Depends: ${misc:Depends}, ${gir:Depends}, peektools-test-editor (>= 1)\n" +
            stanza_tail +
            "Package: demo-alone\nArchitecture: all\n"
            "Depends: ${misc:Depends}, ${gir:Depends}\n" +
            stanza_tail +
            "Package: demo-extension\nArchitecture: all\n"
            "Depends: ${misc:Depends}, ${gir:Depends}\n" +
            stanza_tail +
            "Package: demo-pinned\nArchitecture: all\n"
            "Depends: ${misc:Depends}, ${gir:Depends}\n" +
            stanza_tail,
        {{"demo-plugin/usr/lib/editor/plugins/plugin.py", plugin},
         {"demo-alone/usr/share/demo-alone/plugin.py", plugin},
         // Other files require Mid-2.0 and Mid-1.0 alone: the machine's choice changes
         // nothing.
         {"demo-pinned/usr/share/demo-pinned/plugin.py", plugin},
         {"demo-pinned/usr/share/demo-pinned/two.py",
          "import gi\ngi.require_version('Mid', '2.0')\nfrom gi.repository import Mid\n"},
         {"demo-pinned/usr/share/demo-pinned/one.py",
          "import gi\ngi.require_version('Mid', '1.0')\nfrom gi.repository import Mid\n"},
         {"demo-extension/" + extension + "extension.js", "imports.misc.shown;\n"},
         {"demo-extension/" + extension + "misc/shown.js", "const {Mid} = imports.gi;\n"},
         {"demo-extension/" + extension + "prefs.js", "const Page = Me.imports.pages.first;\n"},
         {"demo-extension/" + extension + "pages/first.js", "const {Mid} = imports.gi;\n"}});
    const program_result built = build();
    const std::string log = built.out + built.err;
    ASSERT_EQ(built.exit_status, 0) << log;
    EXPECT_EQ(field("demo-plugin", "Depends"), "gir1.2-mid-1.0, peektools-test-editor (>= 1)\n");
    EXPECT_EQ(field("demo-alone", "Depends"), "gir1.2-mid-2.0 | gir1.2-mid-1.0\n");
    EXPECT_EQ(field("demo-extension", "Depends"), "gir1.2-mid-1.0, gir1.2-mid-2.0\n");
    EXPECT_EQ(field("demo-pinned", "Depends"), "gir1.2-mid-1.0, gir1.2-mid-2.0\n");
    const std::string warning = "dh_typelibneeds: warning: ";
    EXPECT_NE(log.find(warning + "debian/demo-alone/usr/share/demo-alone/plugin.py:1 loads Mid "
                                 "without a version"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(warning), log.rfind(warning)) << log; // the package without a host alone
}

// A required need that no installed package ships stops the build, a line for
// each, naming the package to add where apt's lists know its conventional name.
TEST_F(TypelibneedsDebian, NeedThatIsNotInstalledStopsTheBuild)
{
    auto files = girapp_files();
    files.push_back({"girapp/usr/share/girapp/missing.py",
                     "import gi\ngi.require_version('NoSuchLib', '1.0')\n"
                     "gi.require_version('Vte', '2.91')\n"
                     "from gi.repository import NoSuchLib, Vte, NoVersionLib\n"});
    // What the hand-written gir1.2-stale-1.0 would give, which no package in apt's
    // lists is: one line tells both.
    files.push_back({"girapp/usr/share/girapp/optional.py",
                     "try:\n    import gi\n    gi.require_version('Stale', '1.0')\n"
                     "    from gi.repository import Stale\nexcept (ImportError, ValueError):\n"
                     "    Stale = None\n"});
    write_source("", girapp_stanza, files, "dh $@ --with typelibneeds");
    const program_result built = build();
    const std::string log = built.out + built.err;
    EXPECT_NE(built.exit_status, 0) << log;
    const std::string prefix =
        "dh_typelibneeds: error: debian/girapp/usr/share/girapp/missing.py:4";
    const bool apt_knows_vte =
        run_args({"/usr/bin/apt-cache", "pkgnames", "gir1.2-vte-2.91"}).out == "gir1.2-vte-2.91\n";
    // Vte-2.91 may be installed on the machine that runs the tests.
    const bool vte_installed =
        run_args({"/usr/bin/dpkg-query", "-W", "-f", "${db:Status-Abbrev}", "gir1.2-vte-2.91"})
            .out.starts_with("ii");
    for (const std::string &line :
         {prefix + " needs NoSuchLib-1.0, which no installed package ships, and no package in "
                   "apt's lists is named gir1.2-nosuchlib-1.0: give --ignore-need=NoSuchLib-1.0 "
                   "where the package does without it\n",
          prefix + " needs NoVersionLib, which no installed package ships, and no package in "
                   "apt's lists is named gir1.2-noversionlib-*: give "
                   "--ignore-need=NoVersionLib where the package does without it\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    const std::string vte_line =
        prefix + (apt_knows_vte ? " needs Vte-2.91, which no installed package ships: add "
                                  "gir1.2-vte-2.91 to Build-Depends, or give "
                                  "--ignore-need=Vte-2.91\n"
                                : " needs Vte-2.91, which no installed package ships, and no "
                                  "package in apt's lists is named gir1.2-vte-2.91: give "
                                  "--ignore-need=Vte-2.91 where the package does without it\n");
    EXPECT_EQ(log.find(vte_line) != std::string::npos, !vte_installed) << log;
    // A build that stops leaves no part of the substvars: GLib's line is not written.
    const std::string substvars = read_file(dir.file("src/debian/girapp.substvars"));
    EXPECT_EQ(substvars.find("gir1.2-glib-2.0"), std::string::npos) << substvars;

    // A plugin's needs are recommended and the build goes on: a missing one is
    // warned where apt's lists know a package to add, else told with -v.
    const program_result plugin = run_dh({"-v", "--plugins=*/girapp/missing.py"});
    EXPECT_EQ(plugin.exit_status, 0) << plugin.out << plugin.err;
    const std::string can_use = "debian/girapp/usr/share/girapp/missing.py:4 can use ";
    EXPECT_NE(plugin.out.find("girapp: " + can_use +
                              "NoSuchLib-1.0, which no package in apt's lists ships: not "
                              "recommended\n"),
              std::string::npos)
        << plugin.out;
    EXPECT_NE(plugin.out.find("girapp: " + can_use +
                              "NoVersionLib, which no package in apt's lists ships: not "
                              "recommended\n"),
              std::string::npos)
        << plugin.out;
    EXPECT_EQ(plugin.err.find("NoSuchLib"), std::string::npos) << plugin.err;
    EXPECT_EQ(plugin.err.find("dh_typelibneeds: warning: " + can_use +
                              "Vte-2.91, which no installed package ships: add gir1.2-vte-2.91 "
                              "to Build-Depends to recommend it, or give "
                              "--ignore-need=Vte-2.91\n") != std::string::npos,
              apt_knows_vte && !vte_installed)
        << plugin.err;
    const std::string stale =
        "dh_typelibneeds: warning: girapp: gir1.2-stale-1.0, written in Depends in "
        "debian/control, is no package in apt's lists; debian/girapp/usr/share/girapp/"
        "optional.py:4 can use Stale-1.0, which no package ships: drop the line\n";
    EXPECT_NE(plugin.err.find(stale), std::string::npos) << plugin.err;
    EXPECT_EQ(plugin.err.find("Stale"), plugin.err.rfind("Stale")) << plugin.err;

    // --ignore-need drops a need, in any version or in the one given; one missing
    // need left alone still stops the build.
    const program_result ignored = run_dh(
        {"-v", "--ignore-need=NoSuchLib-1.0", "--ignore-need=Vte", "--ignore-need=NoVersionLib"});
    EXPECT_EQ(ignored.exit_status, 0) << ignored.out << ignored.err;
    EXPECT_NE(ignored.out.find("girapp: debian/girapp/usr/share/girapp/missing.py:4 needs "
                               "Vte-2.91: ignored (--ignore-need)"),
              std::string::npos)
        << ignored.out;
    const program_result one_left =
        run_dh({"--ignore-need=NoSuchLib", "--ignore-need=Vte-2.91", "--ignore-need=Vte-1.0"});
    EXPECT_NE(one_left.exit_status, 0) << one_left.err;
    EXPECT_EQ(one_left.err,
              "dh_typelibneeds: error: debian/girapp/usr/share/girapp/missing.py:4 needs "
              "NoVersionLib, which no installed package ships, and no package in apt's "
              "lists is named gir1.2-noversionlib-*: give --ignore-need=NoVersionLib where "
              "the package does without it\n");
    const program_result version_kept =
        run_dh({"--ignore-need=NoSuchLib-2.0", "--ignore-need=Vte", "--ignore-need=NoVersionLib"});
    EXPECT_NE(version_kept.err.find("needs NoSuchLib-1.0, which"), std::string::npos)
        << version_kept.err;
}

} // namespace

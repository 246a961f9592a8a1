"""Compares what typelibneeds' readers find in programs with what the languages'
own parsers find (python_needs.py over Python's ast, javascript_needs.js over
acorn), file by file.

    compare.py PROGRAM_EVENTS PATH...

Each PATH is a program file or a directory searched for .py, .js and .mjs files.
A file that its language's parser cannot parse is told and skipped. Prints each
difference and a summary; exits 1 when there is a difference."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import python_needs  # noqa: E402


def program_files(paths):
    for path in paths:
        if os.path.isfile(path):
            yield path
            continue
        for root, dirs, files in os.walk(path):
            dirs.sort()
            for name in sorted(files):
                full = os.path.join(root, name)
                if name.endswith((".py", ".js", ".mjs")) and os.path.isfile(full) \
                        and not os.path.islink(full):
                    yield full


def lines_by_file(output):
    found = {}
    for line in output.splitlines():
        path, _, rest = line.partition("\t")
        found[path] = rest
    return found


def main():
    events, paths = sys.argv[1], sys.argv[2:]
    files = list(program_files(paths))
    ours = subprocess.run([events], input="\n".join(files) + "\n", capture_output=True,
                          text=True, errors="surrogateescape", check=True).stdout
    ours = lines_by_file(ours)
    theirs = {}
    scripts = [f for f in files if not f.endswith(".py")]
    for path in files:
        if path.endswith(".py"):
            try:
                with open(path, "rb") as source:
                    names, versions = python_needs.needs(source.read())
            except (SyntaxError, ValueError) as error:
                theirs[path] = f"!{error.__class__.__name__}: {error}"
                continue
            theirs[path] = " ".join(sorted(names)) + "\t" + " ".join(sorted(versions))
    if scripts:
        here = os.path.dirname(os.path.abspath(__file__))
        acorn = os.environ.get("ACORN", "/usr/share/nodejs/acorn")
        out = subprocess.run(["node", os.path.join(here, "javascript_needs.js")],
                             input="\n".join(scripts) + "\n", capture_output=True, text=True,
                             check=True, env=dict(os.environ, ACORN=acorn)).stdout
        theirs.update(lines_by_file(out))
    differences = skipped = 0
    for path in files:
        reference = theirs.get(path, "!not answered")
        if reference.startswith("!"):
            skipped += 1
            print(f"skipped, does not parse: {path}: {reference[1:]}")
        elif ours.get(path) != reference:
            differences += 1
            print(f"DIFFERENT: {path}\n  readers: {ours.get(path)!r}\n  parser:  {reference!r}")
    with_needs = sum(1 for path in files if theirs.get(path, "!").split("\t")[0] not in ("", "!"))
    print(f"compared {len(files) - skipped} files ({with_needs} with needs), "
          f"{skipped} skipped, {differences} different")
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())

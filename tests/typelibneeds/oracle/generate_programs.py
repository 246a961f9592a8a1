"""Generates Python and JavaScript (gjs) programs that mix every need form with
the languages' token contexts, whose needs are known by construction, and checks
that typelibneeds' readers find exactly those needs, and tell no trouble.

    generate_programs.py PROGRAM_EVENTS [--count N] [--seed S] [--keep DIR]

Each program is a sequence of segments: needs (each its own namespace, in a form
that makes it required, optional or no need, inside a function, a class, a block
or none) and fillers (strings, comments, regular expressions and divisions after
each kind of token, templates, f-strings, numbers, line joins, non-ASCII white
space) whose text holds decoy needs that a reader must not find, and which a
misreading turns into lost needs, found decoys or trouble. Line ends, a
byte-order mark and the JavaScript source type (script or module) vary by
program. Every program is first checked with Python's ast or acorn: one that
does not parse is a fault of this generator. N programs a language (default
1000); prints each difference and a summary; exits 1 when there is one."""
import argparse
import ast
import os
import random
import subprocess
import sys
import tempfile

# ---- Python ----

# (lines, need): need is "NS", "NS=V", "?NS..." or "" for none; {n} is the namespace.
PY_NEEDS = [
    (["from gi.repository import {n}"], "{n}"),
    (["from gi.repository import ({n} as Alias{n},", "    )"], "{n}"),
    (["gi.require_version('{n}', '1.0')", "from gi.repository import {n}"], "{n}=1.0"),
    (["import gi.repository.{n}"], "{n}"),
    (["import os, gi.repository.{n} as m{n}"], "{n}"),
    (["importlib.import_module('gi.repository.{n}')"], "{n}"),
    (["gi.require_versions({{'{n}': '2.0'}})"], "{n}=2.0"),
    (["from gi.repository.{n} import Thing"], "{n}"),
    (["try:", "    from gi.repository import {n}", "except ImportError:", "    {n} = None"],
     "?{n}"),
    (["try:", "    gi.require_version('{n}', '1.0')", "    from gi.repository import {n}",
      "except ValueError:", "    {n} = None"], "?{n}=1.0"),
    (["try:", "    gi.require_version('{n}', '1.0')", "    from gi.repository import {n}",
      "except ImportError:", "    {n} = None"], "{n}=1.0"),
    (["try:", "    from gi.repository import {n}", "except ImportError:", "    sys.exit(1)"],
     "{n}"),
    (["try:", "    from gi.repository import {n}", "except (OSError, ImportError) as e:",
      "    if strict:", "        raise", "    {n} = None"], "?{n}"),
    (["try:", "    from gi.repository import {n}", "except ImportError:", "    if strict:",
      "        sys.exit(1)"], "?{n}"),
    (["try:", "    from gi.repository import {n}", "except Exception:", "    raise"], "{n}"),
    # A fallback to another namespace; a try's else body; PyGObject's check of what is
    # installed; contextlib.suppress.
    (["try:", "    gi.require_version('{n}', '1.0')", "except ValueError:",
      "    gi.require_version('Alt{n}', '2.0')"], "{n}=1.0|Alt{n}=2.0"),
    (["try:", "    gi.require_version('{n}', '1.0')", "except (ValueError, ImportError):",
      "    gi.require_version('Alt{n}', '2.0')", "    from gi.repository import Extra{n}"],
     "{n}=1.0|Alt{n}=2.0 ?Extra{n}"),
    (["try:", "    gi.require_version('{n}', '1.0')", "except ValueError:", "    try:",
      "        gi.require_version('{n}', '0.9')", "    except ValueError:", "        sys.exit(1)"],
     "{n}=1.0|{n}=0.9"),
    (["try:", "    gi.require_version('{n}', '1.0')", "except ValueError:", "    {n} = None",
      "else:", "    from gi.repository import {n}"], "?{n}=1.0"),
    (["try:", "    gi.require_version('{n}', '1.0')", "except ImportError:", "    {n} = None",
      "else:", "    from gi.repository import {n}"], "{n}=1.0"),
    (["if Repository.get_default().enumerate_versions('{n}'):",
      "    gi.require_version('{n}', '1.0')", "    from gi.repository import {n}"], "?{n}=1.0"),
    (["if not Repository.get_default().enumerate_versions('{n}'):",
      "    from gi.repository import {n}"], "{n}"),
    (["with contextlib.suppress(ImportError, ValueError):",
      "    gi.require_version('{n}', '1.0')", "    from gi.repository import {n}"], "?{n}=1.0"),
    (["with contextlib.suppress(ImportError):", "    gi.require_version('{n}', '1.0')"],
     "{n}=1.0"),
    # Branches not decided, each with its version: one need with alternatives.
    (["if cond{n}:", "    gi.require_version('{n}', '2.0')", "elif other:", "    pass",
      "else:", "    gi.require_version('{n}', '3.0')"], "{n}=2.0|{n}=3.0"),
    # A branch that a constant of the module decides (at its top level only).
    (["C{n} = False", "if C{n}:", "    gi.require_version('{n}', '2.0')", "else:",
      "    gi.require_version('{n}', '3.0')"], "{n}=3.0"),
    (["C{n} = 1", "if not C{n}:", "    gi.require_version('{n}', '2.0')", "elif C{n}:",
      "    gi.require_version('{n}', '3.0')", "else:", "    import gi.repository.Fake"],
     "{n}=3.0"),
    (["C{n} = ''", "C{n} = 'rebound'", "if C{n}:", "    gi.require_version('{n}', '2.0')"],
     "{n}=2.0"),
    (["if TYPE_CHECKING:", "    from gi.repository import {n}"], ""),
    (["if (TYPE_CHECKING):", "    from gi.repository import {n}"], ""),
    (["if False:", "    import gi.repository.{n}"], ""),
]

# Fillers: text that holds decoys; a misreading finds them, or loses what follows.
PY_FILLERS = [
    ["x = 'from gi.repository import Fake'"],
    ['x = """', "from gi.repository import Fake", '"""'],
    ["x = '''a", "b'''  # gi.require_version('Fake', '1')"],
    ["x = f'{a!r:>{w}} {\"from gi.repository import Fake\"}'"],
    ["x = f\"{(lambda: 'import gi.repository.Fake')()}\""],
    ["x = f'''{", "    1} import gi.repository.Fake'''"],
    ["x = rb'\\\\' + b'gi.require_version(\"Fake\", \"1\")'"],
    ["x = Rb'\\' ' + 'import gi.repository.Fake'"],
    ["# from gi.repository import Fake", "pass"],
    ["x = (1,", "     'from gi.repository import Fake',", "     2)"],
    ["x = 1 + \\", "    2"],
    ["x = 'a\\", "from gi.repository import Fake'"],
    ["x = .5"],
    ["x = ..."],
    ["x = 1e5 + 0x1f + 1_000 + 1.5j"],
    ["y = lambda: 'import gi.repository.Fake'"],
    ["z = {'a': [1, (2, 3)], **{}}"],
    ["@decorator('from gi.repository import Fake')", "def g(): pass"],
    ["\fx = 1"],
    ["x = [", "]"],
    ["if x: y = 'gi.require_version(\"Fake\", \"1\")'"],
    ["v = f'{x}' f\"{y}\" 'z' u'import gi.repository.Fake'"],
    ["class Fake(Base): pass"],
    ["w = x.gi.require_version('Fake', '1')"],
    ["w = fake.importlib.import_module('gi.repository.Fake')"],
]

PY_WRAPPERS = [
    ([], 0),
    (["def f{k}():"], 4),
    (["class C{k}:", "    def m(self):"], 8),
    (["if cond:"], 4),
    (["for i in items:"], 4),
    (["with ctx:"], 4),
    (["while running:"], 4),
]


def wrap(lines, wrapper, k):
    head, indent = wrapper
    return [line.format(k=k) for line in head] + [" " * indent + line for line in lines]


def python_program(rng, count):
    lines = ["import gi, sys, importlib, contextlib", "from typing import TYPE_CHECKING"]
    needs = []
    for k in range(count):
        if rng.random() < 0.6:
            filler = rng.choice(PY_FILLERS)
            # A form feed sets the indentation back: it starts a line of the top level.
            top_only = filler[0].startswith("\f")
            lines += wrap(filler, PY_WRAPPERS[0] if top_only else rng.choice(PY_WRAPPERS),
                          f"x{k}")
        template, need = rng.choice(PY_NEEDS)
        name = f"N{k}"
        body = [line.format(n=name) for line in template]
        # A module's constant is bound at its top level.
        top_only = template[0].startswith("C{n} =")
        lines += wrap(body, PY_WRAPPERS[0] if top_only else rng.choice(PY_WRAPPERS), k)
        if need:
            needs += need.format(n=name).split(" ")
    return lines, needs


# ---- JavaScript ----

JS_NEEDS = [
    (["const {{{n}}} = imports.gi;"], "{n}"),
    (["const {n} = imports.gi.{n};"], "{n}"),
    (["imports.gi.versions.{n} = '1.0';", "const X{n} = imports.gi.{n};"], "{n}=1.0"),
    (["imports.gi.versions['{n}'] = '1.0';"], ""),
    (["pkg.require({{{n}: '1.0'}});"], "{n}=1.0"),
    (["imports.package.requireSymbol('{n}', '1.0');"], "{n}=1.0"),
    (["pkg.checkSymbol('{n}', '1.0');"], "?{n}=1.0"),
    (["try {{", "    const {n} = imports.gi.{n};", "}} catch (e) {{", "    log(e);", "}}"],
     "?{n}"),
    (["try {{", "    imports.gi.{n};", "}} catch {{", "}}"], "?{n}"),
    (["try {{", "    imports.gi.{n};", "}} catch (e) {{", "    throw e;", "}}"], "{n}"),
    (["try {{", "    imports.gi.{n};", "}} catch (e) {{", "    if (strict) throw e;", "}}"],
     "?{n}"),
    (["if (imports.package.checkSymbol('{n}', '1.0')) {{", "    const X{n} = imports.gi.{n};",
      "}}"], "?{n}=1.0"),
    (["if (!pkg.checkSymbol('{n}', '2.0'))", "    pkg.requireSymbol('{n}', '1.0');"],
     "{n}=2.0|{n}=1.0"),
    (["const have{n} = pkg.checkSymbol('{n}', '2.0');", "if (!have{n}) {{",
      "    imports.gi.versions.{n} = '1.0';", "    imports.gi.{n};", "}}"], "{n}=2.0|{n}=1.0"),
    (["if (!pkg.checkSymbol('{n}', '2.0'))", "    imports.gi.Other{n};"], "Other{n} ?{n}=2.0"),
]
# Only at a module's top level.
JS_MODULE_NEEDS = [
    (["import {n} from 'gi://{n}?version=1.0';"], "{n}=1.0"),
    (["import 'gi://{n}';"], "{n}"),
    (["const {n} = (await import('gi://{n}')).default;"], "{n}"),
    # gjs's module gi: require sets the version and loads, in a try as a fallback.
    (["import G{n} from 'gi';", "const {n} = G{n}.require('{n}', '1.0');"], "{n}=1.0"),
    (["import G{n} from 'gi';", "G{n}.require('{n}');"], "{n}"),
    (["import G{n} from 'gi';", "try {{", "    G{n}.require('{n}', '2.0');", "}} catch (e) {{",
      "    G{n}.require('{n}', '1.0');", "}}"], "{n}=2.0|{n}=1.0"),
    (["import G{n} from 'gi://{n}';", "G{n}.require('Fake', '1.0');"], "{n}"),
]

# Regular expressions after each kind of token that lets one start, divisions
# after each kind that ends a value; each holds a quote that a misreading opens.
JS_FILLERS = [
    ["x = /'/g;"],
    ["if (a) /'/.test(b);"],
    ["while (a) /'/.test(b);"],
    ["for (;;) /'/.test(b);"],
    ["function fr{k}() { return /'/; }"],
    ["x = a ? /'/ : b;"],
    ["f(/'/, 1);"],
    ["x = [/'/];"],
    ["x = !/'/.test(y);"],
    ["x = typeof /'/;"],
    ["{}", "/'/.test(x);"],
    ["class FC{k} {}", "/'/.test(x);"],
    ["class FD{k} { static { {} /'/.test(x); } }"],
    ["try {} catch {}", "/'/.test(x);"],
    ["x", "++/'/.lastIndex;"],
    ["x", "{}", "/'/.test(y);"],
    ["function* fg{k}() { yield /'/; }"],
    ["async function fh{k}() { await /'/; }"],
    ["x = () => /'/;"],
    ["switch (x) { case /'/: break; }"],
    ["x = y.return / 2 + '/' + \"'\";"],
    ["x = a / 2 + '/' + \"'\";"],
    ["x = a[1] / 2 + '/' + \"'\";"],
    ["x = f(a) / 2 + '/' + \"'\";"],
    ["x = (a) / 2 + '/' + \"'\";"],
    ["x = 1 / 2 + '/' + \"'\";"],
    ["x = .5 / 2 + '/' + \"'\";"],
    ["x = 'a'.length / 2 + '/' + \"'\";"],
    ["x = a++ / 2 + '/' + \"'\";"],
    ["x = function () {} / 2 + '/' + \"'\";"],
    ["x = function* () {} / 2 + '/' + \"'\";"],
    ["x = class {} / 2 + '/' + \"'\";"],
    ["x = `t` / 2 + '/' + \"'\";"],
    ["x = this / 2 + '/' + \"'\";"],
    ["x = /a/ / 2 + '/' + \"'\";"],
    ["x = {a: 1} / 2 + '/' + \"'\";"],
    ["if (f(x) / 2 + '/') { y = \"'\"; }"],
    ["x = a?.b / 2 + '/' + \"'\";"],
    ["x = `a ${b + `c ${'}'}`} imports.gi.Fake`;"],
    ["// imports.gi.Fake"],
    ["/* imports.gi.Fake", " */"],
    ["x = 'imports.gi.Fake'; y = \"gi://Fake\"; z = 'it\\'s';"],
    ["x\u00a0=\u00a01;\u2028y = '/';"],
    ["\ufeffx = 2 / 1;"],
    ["x = 1;\u2029// imports.gi.Fake"],
    ["x = other.imports.gi.Fake;"],
    ["x = gi.require('Fake', '1.0'); y = other.gi.require('Fake');"],
    # await and yield in methods, which no function keyword opens.
    ["function fm{k}() { return { async m() { await /'/; } }; }"],
    ["function fn{k}() { return class { async m() { await /'/; } }; }"],
    ["class FS{k} { static async *m() { yield await /'/; } }"],
    # (acorn's tokenizer takes yield /'/ in a generator method for a division: not
    # generated.)
]
JS_SCRIPT_FILLERS = [
    ["var yield = 4; x = yield / 2 + '/' + \"'\";"],
    ["function fk{k}() { var await = 4; return await / 2 + '/' + \"'\"; }"],
    ["var of = 4; x = of / 2 + '/' + \"'\";"],
    ["<!-- imports.gi.Fake"],
    ["--> imports.gi.Fake"],
    ["x = 1; /*", "*/ --> imports.gi.Fake"],
    ["with (o) /'/.test(x);"],
    # A dynamic import is no import declaration: a script still has HTML-like comments.
    ["import('./m{k}.js').then(() => {});", "<!-- imports.gi.Fake"],
    # In a method that is not async (or a generator), inside one that is, await (or
    # yield) is a name again.
    ["const gm{k} = function* () { x = { m() { var yield = 1; return yield / 2 + '/' + \"'\"; } }; };"],

    ["async function fo{k}() { return { m() { var await = 4; return await / 2 + '/' + \"'\"; } }; }"],
    ["async function fq{k}() { return class { static m() { var await = 4; return await / 2 + '/' + \"'\"; } }; }"],
]
JS_MODULE_FILLERS = [
    ["export const e{k} = 1 / 2 + '/' + \"'\";"],
    ["let y{k} = 1, z{k} = 2; y{k} <!--z{k};"],
]

JS_WRAPPERS = [
    ([], [], 0),
    (["function f{k}() {"], ["}"], 4),
    (["if (cond) {"], ["}"], 4),
    (["{"], ["}"], 4),
    (["const o{k} = { m() {"], ["} };"], 4),
    (["class K{k} { static {"], ["} }"], 4),
    (["const a{k} = () => {"], ["};"], 4),
    (["const g{k} = function* () {"], ["};"], 4),
]


def js_wrap(lines, wrapper, k):
    head, tail, indent = wrapper
    return ([line.replace("{k}", str(k)) for line in head] +
            [" " * indent + line for line in lines] +
            [line.replace("{k}", str(k)) for line in tail])


def javascript_program(rng, count, module):
    lines = ["export {};" if module else "with ({}) {}"]
    needs = []
    fillers = JS_FILLERS + (JS_MODULE_FILLERS if module else JS_SCRIPT_FILLERS)
    for k in range(count):
        if rng.random() < 0.6:
            filler = [line.replace("{k}", str(k)) for line in rng.choice(fillers)]
            # Declarations of the module, and what strict code (a class) forbids.
            top_only = filler[0].startswith(("export", "let y", "var ", "function fk", "with",
                                             "import(", "async function fo", "async function fq",
                                             "const gm"))
            lines += js_wrap(filler, JS_WRAPPERS[0] if top_only else rng.choice(JS_WRAPPERS),
                             f"x{k}")
        name = f"N{k}"
        if module and rng.random() < 0.3:
            template, need = rng.choice(JS_MODULE_NEEDS)
            wrapper = JS_WRAPPERS[0]
        else:
            template, need = rng.choice(JS_NEEDS)
            wrapper = rng.choice(JS_WRAPPERS)
        lines += js_wrap([line.format(n=name) for line in template], wrapper, k)
        if need:
            needs += need.format(n=name).split(" ")
    # A #! line, which any line terminator ends (U+2028 among them, as a program may).
    if rng.random() < 0.1:
        lines.insert(0, "#!/usr/bin/gjs")
    # Statements may share a line: the next one follows a filler's last token.
    joined = []
    for line in lines:
        if joined and rng.random() < 0.2 and joined[-1].endswith((";", "}")) \
                and not joined[-1].lstrip().startswith(("//", "<!--", "-->")) \
                and not line.lstrip().startswith("-->"):
            joined[-1] += " " + line.lstrip()
        else:
            joined.append(line)
    return joined, needs


def ordered(needs):
    """The readers list the required needs in the order met, then the optional."""
    return " ".join([n for n in needs if not n.startswith("?")] +
                    [n for n in needs if n.startswith("?")])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("events")
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    directory = args.keep or tempfile.mkdtemp(prefix="programs.")
    os.makedirs(directory, exist_ok=True)
    expected = {}
    scripts = []
    rejected = 0
    for index in range(args.count):
        for language in ("py", "js"):
            module = language == "js" and rng.random() < 0.5
            count = rng.randint(1, 8)
            if language == "py":
                lines, needs = python_program(rng, count)
            else:
                lines, needs = javascript_program(rng, count, module)
            end = rng.choice(["\n", "\r\n", "\r"] if language == "py" else ["\n", "\r\n", "\u2028"])
            text = end.join(lines) + end
            # A #! line must be the first bytes.
            bom = rng.random() < 0.2 and not text.startswith("#!")
            data = (b"\xef\xbb\xbf" if bom else b"") + text.encode()
            path = os.path.join(directory, f"p{index}.{language}")
            with open(path, "wb") as out:
                out.write(data)
            if language == "py":
                try:
                    ast.parse(data)
                except (SyntaxError, ValueError) as error:
                    rejected += 1
                    print(f"REJECTED by ast: {path}: {error}")
                    continue
            else:
                scripts.append(f"{path}\t{'module' if module else 'script'}")
            expected[path] = ordered(needs)
    if scripts:
        here = os.path.dirname(os.path.abspath(__file__))
        acorn = os.environ.get("ACORN", "/usr/share/nodejs/acorn")
        out = subprocess.run(["node", os.path.join(here, "acorn_accepts.js")],
                             input="\n".join(scripts) + "\n", capture_output=True, text=True,
                             check=True, env=dict(os.environ, ACORN=acorn)).stdout
        for line in out.splitlines():
            path, _, why = line.partition("\t")
            rejected += 1
            print(f"REJECTED by acorn: {path}: {why[1:]}")
            expected.pop(path, None)
    ours = subprocess.run([args.events, "--needs"], input="\n".join(expected) + "\n",
                          capture_output=True, text=True, errors="surrogateescape",
                          check=True).stdout
    found = {}
    for line in ours.splitlines():
        path, _, rest = line.partition("\t")
        found[path] = rest
    differences = 0
    for path, needs in expected.items():
        if found.get(path) != needs + "\t":
            differences += 1
            if differences <= 20:
                print(f"DIFFERENT: {path}\n  readers:      {found.get(path)!r}\n"
                      f"  construction: {needs!r}")
    python = sum(1 for path in expected if path.endswith(".py"))
    print(f"generated {python} Python and {len(expected) - python} JavaScript programs "
          f"(seed {args.seed}), {rejected} rejected by the parsers, {differences} different")
    return 1 if differences or rejected else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env bash
# Times typelibneeds on Gio-2.0 against a minimal program that only loads the same
# typelib (bench/load_typelib.cpp), and the dependency generator over every typelib
# installed here in one run, against one run per file and a single ordinary run.
# Prints figures; it is not a test.
set -euo pipefail
repo_root=$(cd "$(dirname "$0")/.." && pwd)
bin=${BUILD_DIR:-$repo_root/build}/bin
command -v hyperfine >/dev/null || { echo "needs hyperfine: apt-get install hyperfine" >&2; exit 1; }
[ -x "$bin/typelibneeds" ] && [ -x "$bin/load_typelib" ] || { echo "build first: cmake -S . -B build && cmake --build build" >&2; exit 1; }

json=$(mktemp)
trap 'rm -f "$json"' EXIT
# typelibneeds adopts the user's locale at start; the loader does not. Both are shown:
# under the caller's locale and under LC_ALL=C, where adopting it costs nothing.
for locale in "${LC_ALL:-${LANG:-C}}" C; do
    echo "== locale $locale"
    LC_ALL=$locale hyperfine -N --warmup 30 --runs 1000 --output=null --export-json "$json" \
        "$bin/typelibneeds --print-shlibs --print-typelibs Gio" "$bin/load_typelib Gio" \
        | grep -E 'Benchmark|Time'
    python3 - "$json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
needs, load = r[0]["mean"], r[1]["mean"]
print(f"typelibneeds {needs*1e3:.2f} ms, load only {load*1e3:.2f} ms: ratio {needs/load:.2f} (target <= 1.10)")
PY
done

typelib_dir=$(pkg-config --variable typelibdir gobject-introspection-1.0)
files=("$typelib_dir"/*.typelib)
echo "== generator: the ${#files[@]} typelibs in $typelib_dir"
hyperfine -N --warmup 10 --runs 300 --output=null --export-json "$json" \
    "$bin/typelibneeds --provides --requires --print-shlibs ${files[*]}" \
    "$bin/typelibneeds --print-typelibs GLib" | grep -E 'Benchmark|Time'
all=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$json")
single=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][1]["mean"])' "$json")
# One process per file, as a generator that rpm starts for each file would be.
hyperfine --warmup 3 --runs 30 --output=null --export-json "$json" \
    "for f in ${files[*]}; do $bin/typelibneeds --provides --requires --print-shlibs \$f; done" \
    | grep -E 'Time'
each=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$json")
python3 -c 'import sys; a, s, e, n = map(float, sys.argv[1:]); print(f"all {int(n)} files in one run {a*1e3:.2f} ms, one run per file {e*1e3:.2f} ms, single ordinary run {s*1e3:.2f} ms: one run / single run {a/s:.2f} (target <= 1.5)")' \
    "$all" "$single" "$each" "${#files[@]}"

# The program readers over every Python source here, in one run, against cat of the
# same files in one process (goal: at most cat's time, by the medians). The names
# come on standard input, as rpm hands them over.
list=$(mktemp)
find /usr/lib/python3 -name '*.py' | sort > "$list"
count=$(wc -l < "$list")
bytes=$(xargs cat < "$list" | wc -c)
echo "== programs: the $count .py files under /usr/lib/python3 ($bytes bytes)"
hyperfine -N --warmup 3 --runs 30 --output=null --export-json "$json" \
    "sh -c 'xargs cat < $list'" \
    "sh -c '$bin/typelibneeds --requires < $list'" | grep -E 'Benchmark|Time'
python3 - "$json" "$bytes" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
size = int(sys.argv[2])
cat, needs = r[0]["median"], r[1]["median"]
print(f"medians: typelibneeds {needs*1e3:.1f} ms ({size/needs/1e6:.0f} MB/s), "
      f"cat {cat*1e3:.1f} ms ({size/cat/1e6:.0f} MB/s): ratio {needs/cat:.2f} (goal <= 1.0)")
PY
rm -f "$list"

# Crafted programs that the cross-file and raise rules must stay linear on: many
# raising functions each called in a try, one called 50,000 times, a chain of
# 20,000 classes, 3,000 nested tries that raise again, and 3,000 modules each
# loading the next.
crafted=$(mktemp -d)
python3 - "$crafted" <<'PY'
import os, sys
d = sys.argv[1]
with open(f"{d}/functions.py", "w") as f:
    f.write("import gi\n")
    for k in range(20000):
        f.write(f"def f{k}():\n    try:\n        from gi.repository import X\n"
                f"    except ImportError:\n        raise E{k}()\n")
    for k in range(20000):
        f.write(f"try:\n    f{k}()\nexcept E{k}:\n    pass\n")
with open(f"{d}/calls.py", "w") as f:
    f.write("import gi\ndef load():\n    try:\n        from gi.repository import X\n"
            "    except ImportError:\n        raise RuntimeError()\n")
    f.write("try:\n    load()\nexcept RuntimeError:\n    pass\n" * 50000)
with open(f"{d}/classes.py", "w") as f:
    f.write("import gi\nclass C0(ImportError): pass\n")
    f.writelines(f"class C{k}(C{k - 1}): pass\n" for k in range(1, 20000))
    f.writelines(f"try:\n    from gi.repository import X{k}\nexcept ImportError:\n"
                 f"    raise C19999()\n" for k in range(20000))
with open(f"{d}/nested.py", "w") as f:
    f.write("import gi\n")
    f.writelines(" " * k + "try:\n" for k in range(3000))
    f.write(" " * 3000 + "from gi.repository import X\n")
    f.writelines(" " * k + "except ImportError:\n" + " " * (k + 1) + "raise\n"
                 for k in reversed(range(3000)))
os.makedirs(f"{d}/chain")
for k in range(3000):
    with open(f"{d}/chain/m{k}.py", "w") as f:
        f.write("from gi.repository import X\n" if k == 2999 else
                f"try:\n    import m{k + 1}\nexcept ImportError:\n    pass\n")
PY
echo "== crafted programs"
for program in functions calls classes nested; do
    bytes=$(wc -c < "$crafted/$program.py")
    /usr/bin/time -f "$program.py ($bytes bytes): %e s, %M KB" "$bin/typelibneeds" --requires \
        "$crafted/$program.py" > /dev/null
done
ls "$crafted"/chain/*.py | /usr/bin/time -f "3000 modules each loading the next: %e s, %M KB" \
    "$bin/typelibneeds" --requires > /dev/null
rm -rf "$crafted"

# One large file of each language, as a package may ship (a web view's minified
# bundle): time and peak memory of the readers beside cat and, for the script,
# acorn's own tokenizer (Debian's node-acorn). Goal: peak memory at most the
# file's size plus 32 MB; time at most a quarter of acorn's tokenizer.
large=$(mktemp -d)
python3 - "$large" <<'PY'
import sys
d = sys.argv[1]
# Minified: no line breaks for long stretches, every token kind, regular
# expressions and divisions, templates, nested functions and a few loads.
piece = ("var a=b/c,d=/x[/]y/g.test(e),f=`t${g+1}u`,h={i:[1,2.5,0x1f],'j':\"k\"};"
         "function l(m,n){if(m>n){return m%n}else{try{o()}catch(p){q=p}}return(n||{}).r}"
         "const{Gtk:s}=imports.gi;")
with open(f"{d}/bundle.js", "w") as f:
    while f.tell() < 16 * 1024 * 1024:
        f.write(piece * 64 + "\n")
with open(f"{d}/module.py", "w") as f:
    f.write("import gi\ngi.require_version('Gtk', '3.0')\nfrom gi.repository import Gtk\n")
    k = 0
    while f.tell() < 9 * 1024 * 1024:
        f.write(f"def f{k}(a, b=[1, 2], *c, **d):\n    try:\n        x = a[b:2] + {{'k': (c, d)}}\n"
                f"    except (KeyError, ValueError) as e:\n        raise RuntimeError('no') from e\n"
                f"    return f'{{a!r}} {{b}}' if a else \"\"\"s\"\"\"\n")
        k += 1
# Crafted: one object of 1.5 million names, and one logical line of 9 MB.
with open(f"{d}/names.js", "w") as f:
    f.write("x = {" + ",".join(f"k{i}" for i in range(1500000)) + "};\n")
with open(f"{d}/line.py", "w") as f:
    f.write("import gi\nx = {" + ", ".join(f"'k{i}': {i}" for i in range(500000)) + "}\n")
PY
echo "== large files"
acorn_tokens='const acorn = require(process.env.ACORN || "/usr/share/nodejs/acorn"); const src = require("fs").readFileSync(process.argv[1], "utf8");
let n = 0; for (const t of acorn.tokenizer(src, {ecmaVersion: "latest", sourceType: "script"})) n++;'
figures=$(mktemp)
# The files just written are flushed first, so that their writing is not timed.
sync
# The median time and the largest peak of five runs of a command, after one that
# is not counted.
median_of_five() {
    "$@" > /dev/null
    for _ in 1 2 3 4 5; do
        /usr/bin/time -o "$figures" -f "%e %M" "$@" > /dev/null
        cat "$figures"
    done | sort -n | awk '{ t[NR] = $1; if ($2 > kb) kb = $2 } END { print t[3], kb }'
}
for file in bundle.js module.py names.js line.py; do
    bytes=$(wc -c < "$large/$file")
    echo "-- $file: $bytes bytes; peak memory goal: at most $(( bytes / 1024 + 32768 )) KB"
    /usr/bin/time -f "cat: %e s, %M KB" cat "$large/$file" > /dev/null
    read -r needs_time needs_kb < <(median_of_five "$bin/typelibneeds" --requires "$large/$file")
    echo "typelibneeds --requires: $needs_time s, $needs_kb KB (median time and largest peak of 5 runs)"
    if [ "$file" = bundle.js ] && command -v node >/dev/null; then
        read -r acorn_time acorn_kb < <(median_of_five node -e "$acorn_tokens" "$large/$file")
        echo "acorn's tokenizer: $acorn_time s, $acorn_kb KB (the same)"
        python3 -c 'import sys; n, a = map(float, sys.argv[1:]); print(f"typelibneeds / acorn: {n/a:.2f} (goal <= 0.25)")' \
            "$needs_time" "$acorn_time"
    fi
done
# A large shared object with a small bundle (as python3-graph-tool ships 119 MB):
# only its section headers and bundle are read. Goal: peak memory at most 32 MB
# plus its bundle.
library="$large/large.so"
head -c 200000000 /dev/urandom > "$large/filler"
objcopy --add-section .filler="$large/filler" "$bin/bundled_program" "$library"
rm -f "$large/filler"
read -r needs_time needs_kb < <(median_of_five "$bin/typelibneeds" --requires "$library")
echo "-- large.so: $(wc -c < "$library") bytes, a bundle of a few KB: typelibneeds --requires:" \
    "$needs_time s, $needs_kb KB (goal: at most 32768 KB plus its bundle)"
rm -f "$figures"
rm -rf "$large"

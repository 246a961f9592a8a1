#!/usr/bin/env bash
# Times typelibneeds on Gio-2.0 against a minimal program that only loads the same
# typelib (bench/load_typelib.cpp). Prints figures; it is not a test.
set -euo pipefail
repo_root=$(cd "$(dirname "$0")/.." && pwd)
bin=${BUILD_DIR:-$repo_root/build}/bin
command -v hyperfine >/dev/null || { echo "needs hyperfine: apt-get install hyperfine" >&2; exit 1; }
[ -x "$bin/typelibneeds" ] && [ -x "$bin/load_typelib" ] || { echo "build first: bash scripts/demo" >&2; exit 1; }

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

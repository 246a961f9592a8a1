#!/usr/bin/env bash
# Times patchpeek on a 67-byte version 2.0 header against `head -c 67` on the same file.
# Prints figures; it is not a test. Needs hyperfine and a build in BUILD_DIR (default build/).
set -euo pipefail
repo_root=$(cd "$(dirname "$0")/.." && pwd)
bin=${BUILD_DIR:-$repo_root/build}/bin
command -v hyperfine >/dev/null || { echo "needs hyperfine: apt-get install hyperfine" >&2; exit 1; }
[ -x "$bin/patchpeek" ] || { echo "build first: bash scripts/demo" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
header="$work/header.patch"
# BSDIFF4U, offset 67, all lengths 0, mtime 0, mode 0644, encodings none/none/none.
printf 'BSDIFF4U\x43' > "$header"
head -c 44 /dev/zero >> "$header"
printf '\xa4\x01\x00\x00\xe8\x03\x00\x00\xe8\x03\x00\x00\x21\x04' >> "$header"
[ "$(stat -c %s "$header")" -eq 67 ]

TZ=UTC hyperfine -N --warmup 50 --runs 2000 --export-json "$work/result.json" \
    "$bin/patchpeek $header" "head -c 67 $header"
python3 - "$work/result.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
peek, head = r[0]["mean"], r[1]["mean"]
print(f"patchpeek {peek*1e6:.0f} us, head -c 67 {head*1e6:.0f} us: ratio {peek/head:.2f} (target <= 1.20)")
PY

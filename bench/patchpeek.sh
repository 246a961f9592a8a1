#!/usr/bin/env bash
# Times patchpeek on a 67-byte version 2.0 header against `head -c 67` on the same file,
# and patchpeek --check over 10,000 small patch files in one run against `wc -c` over
# the same files. Prints figures; it is not a test. Needs hyperfine, python3 and a
# build in BUILD_DIR (default build/).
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

# 10,000 patches of a few KiB: both layouts, blocks of random bytes behind the
# right magics, some with zero counts; a tenth with a problem (cut short, padded).
python3 - "$work/many" <<'PY'
import os, random, struct, sys
rng = random.Random(1)
os.makedirs(sys.argv[1])
for i in range(10000):
    c, d, e = rng.randrange(10, 2000), rng.randrange(10, 3000), rng.randrange(10, 2000)
    blocks = (b"BZh9" + os.urandom(c - 4), b"\x1f\x8b\x08" + os.urandom(d - 3),
              b"\xfd7zXZ\x00" + os.urandom(e - 6))
    head = b"BSDIFF4U" + struct.pack("<BIQQQQqIiiH", 67, c, d, e, 5000, 5100, 0, 0o644,
                                     1000, 1000, (1 << 1) | (1 << 7) | (1 << 13))
    data = head + b"".join(blocks)
    if i % 10 == 9:
        data = data[:-5] if i % 20 == 9 else data + b"padding"
    with open(f"{sys.argv[1]}/p{i:05d}.patch", "wb") as f:
        f.write(data)
PY
hyperfine -i --warmup 3 --runs 20 --output=null --export-json "$work/check.json" \
    "$bin/patchpeek --check $work/many/*.patch" "wc -c $work/many/*.patch" | grep -E "Benchmark|Time"
python3 - "$work/check.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
check, wc = r[0]["mean"], r[1]["mean"]
print(f"patchpeek --check over 10000 files {check*1e3:.1f} ms, wc -c {wc*1e3:.1f} ms: ratio {check/wc:.2f} (target <= 1.5)")
PY

#!/usr/bin/env bash
# Times patchpeek on a 67-byte version 2.0 header against `head -c 67` on the same file,
# patchpeek --check over 10,000 small patch files in one run against `wc -c` over
# the same files, and patchpeek --check --decode on a 64 MB patch of each encoding
# against `bzip2 -t`, `gzip -t` and `xz -t` on the same block, with its peak memory,
# then on a bzip2 bomb. Every command runs on two cores (taskset -c 0,1), as on the
# machines it is made for. Prints figures; it is not a test. Needs hyperfine, python3,
# GNU time, bzip2, gzip, xz and a build in BUILD_DIR (default build/).
set -euo pipefail
repo_root=$(cd "$(dirname "$0")/.." && pwd)
bin=${BUILD_DIR:-$repo_root/build}/bin
for tool in hyperfine /usr/bin/time bzip2 xz; do
    command -v "$tool" >/dev/null || { echo "needs $tool: apt-get install hyperfine time bzip2 xz-utils" >&2; exit 1; }
done
[ -x "$bin/patchpeek" ] || { echo "build first: bash scripts/demo" >&2; exit 1; }
two_cores=(taskset -c 0,1)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
header="$work/header.patch"
# BSDIFF4U, offset 67, all lengths 0, mtime 0, mode 0644, encodings none/none/none.
printf 'BSDIFF4U\x43' > "$header"
head -c 44 /dev/zero >> "$header"
printf '\xa4\x01\x00\x00\xe8\x03\x00\x00\xe8\x03\x00\x00\x21\x04' >> "$header"
[ "$(stat -c %s "$header")" -eq 67 ]

TZ=UTC "${two_cores[@]}" hyperfine -N --warmup 50 --runs 2000 --export-json "$work/result.json" \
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
"${two_cores[@]}" hyperfine -i --warmup 3 --runs 20 --output=null --export-json "$work/check.json" \
    "$bin/patchpeek --check $work/many/*.patch" "wc -c $work/many/*.patch" | grep -E "Benchmark|Time"
python3 - "$work/check.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
check, wc = r[0]["mean"], r[1]["mean"]
print(f"patchpeek --check over 10000 files {check*1e3:.1f} ms, wc -c {wc*1e3:.1f} ms: ratio {check/wc:.2f} (target <= 1.5)")
PY

# 64 MB blocks as the tools write them, of bytes with 4 bits of entropy each (about
# 128 MB decoded): each block alone, as the tool tests it, and as the diff block of
# a patch whose new file is that long.
python3 - "$work/decoded" <<'PY'
import random, sys
rng = random.Random(1)
table = bytes((b & 0x0f) | 0x40 for b in range(256))
with open(sys.argv[1], "wb") as f:
    for _ in range(128):
        f.write(rng.randbytes(1 << 20).translate(table))
PY
bzip2 -9 -c "$work/decoded" > "$work/block.bz2"
gzip -6 -n -c "$work/decoded" > "$work/block.gz"
xz -6 -T1 -c "$work/decoded" > "$work/block.xz"
decoded_size=$(stat -c %s "$work/decoded")
rm "$work/decoded"
# make_patch BLOCK DIFF_ENCODING_BIT NEW_SIZE PATCH: a 67-byte header, a 24-byte
# control block of none, the block as the diff block, an empty extra block of none.
make_patch() {
    python3 - "$@" <<'PY'
import os, struct, sys
block, bit, new_size, patch = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
head = b"BSDIFF4U" + struct.pack("<BIQQQQqIiiH", 67, 24, os.path.getsize(block), 0, new_size,
                                 new_size, 0, 0o644, 1000, 1000, 1 | 1 << bit | 1 << 10)
with open(patch, "wb") as out, open(block, "rb") as f:
    out.write(head + bytes(24))
    while chunk := f.read(1 << 20):
        out.write(chunk)
PY
}
# peak_kib COMMAND...: the command's peak resident memory in KiB, on two cores.
peak_kib() {
    /usr/bin/time -f %M -o "$work/peak" "${two_cores[@]}" "$@" >/dev/null || true
    tail -n 1 "$work/peak"
}
make_patch "$work/block.bz2" 6 "$decoded_size" "$work/bzip2.patch"
make_patch "$work/block.gz" 7 "$decoded_size" "$work/gzip.patch"
make_patch "$work/block.xz" 8 "$decoded_size" "$work/xz.patch"
for format in bzip2 gzip xz; do
    case $format in bzip2) block=$work/block.bz2 ;; gzip) block=$work/block.gz ;; xz) block=$work/block.xz ;; esac
    "${two_cores[@]}" hyperfine -N --warmup 1 --runs 5 --export-json "$work/$format.json" \
        "$bin/patchpeek --check --decode $work/$format.patch" "$format -t $block" | grep -E "Benchmark|Time"
    "$bin/patchpeek" --check --decode "$work/$format.patch"
    peak=$(peak_kib "$bin/patchpeek" --check --decode "$work/$format.patch")
    tool_peak=$(peak_kib "$format" -t "$block")
    python3 - "$work/$format.json" "$format" "$(stat -c %s "$work/$format.patch")" "$peak" "$tool_peak" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
check, tool = r[0]["mean"], r[1]["mean"]
name, size, peak, tool_peak = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
print(f"{name}: a {size / 1e6:.1f} MB patch: patchpeek --check --decode {check:.3f} s, {name} -t "
      f"{tool:.3f} s: ratio {check / tool:.2f} (target <= 1.10); peak memory {peak / 1024:.1f} MiB "
      f"(target < 16 MB; {name} -t {tool_peak / 1024:.1f} MiB)")
PY
done

# A bzip2 bomb: 1 GiB of zeros in a few hundred bytes, as the diff block of a patch
# whose new file is 1 MiB. The check stops past that; bzip2 -t decodes it all.
head -c 1G /dev/zero | bzip2 -9 > "$work/bomb.bz2"
make_patch "$work/bomb.bz2" 6 $((1 << 20)) "$work/bomb.patch"
"$bin/patchpeek" --check --decode "$work/bomb.patch" || true
"${two_cores[@]}" hyperfine -N -i --warmup 1 --runs 5 --export-json "$work/bomb.json" \
    "$bin/patchpeek --check --decode $work/bomb.patch" "bzip2 -t $work/bomb.bz2" | grep -E "Benchmark|Time"
peak=$(peak_kib "$bin/patchpeek" --check --decode "$work/bomb.patch")
python3 - "$work/bomb.json" "$(stat -c %s "$work/bomb.patch")" "$peak" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(f"bzip2 bomb: a {int(sys.argv[2])} byte patch: patchpeek --check --decode {r[0]['mean'] * 1e3:.1f} ms, "
      f"bzip2 -t {r[1]['mean']:.2f} s; peak memory {int(sys.argv[3]) / 1024:.1f} MiB")
PY

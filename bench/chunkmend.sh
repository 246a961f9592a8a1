#!/usr/bin/env bash
# Times both chunkmend builds against cat on generated streams and reports peak RSS,
# the cost of the CRC search per searched byte, and the cost per input byte of
# hostile streams whose search windows all overlap. Prints figures; it is not a test.
# Needs hyperfine, GNU time (package time), python3 and a build in BUILD_DIR (default build/).
# Sizes in MiB: LARGE_MIB (512), SMALL_MIB (128), SEARCH_MIB (100), HOSTILE_MIB ("1 4 16").
# File mode runs on 20 files of 10 MiB each.
set -euo pipefail
repo_root=$(cd "$(dirname "$0")/.." && pwd)
bin=${BUILD_DIR:-$repo_root/build}/bin
command -v hyperfine >/dev/null && [ -x /usr/bin/time ] \
    || { echo "needs hyperfine and GNU time: apt-get install hyperfine time" >&2; exit 1; }
[ -x "$bin/chunkmend" ] || { echo "build first: bash scripts/demo" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_stream() { python3 "$repo_root/bench/make_png_stream.py" "$@"; }

programs=("$bin/chunkmend")
grep -qw movbe /proc/cpuinfo && programs+=("$bin/chunkmend-movbe") \
    || echo "(this CPU has no movbe: chunkmend-movbe is not timed)"

# GNU time: a small process before its exec, so the figure is the program's own.
peak_rss_kib() {
    /usr/bin/time -f %M "$1" < "$2" 2>&1 >/dev/null | tail -n 1
}

mean_of() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["mean"])' "$@"; }

median_of() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["median"])' "$@"; }

# The filter against cat, and file mode (on a fresh copy each run) and --check (of
# the file and of the stream) against the filter, on the same bytes, by medians.
# The copy is synced before each run, as a user's file at rest is: else the
# repair's fsync would also write out the whole copy that cp left in the cache.
compare_modes() {
    local label=$1 file=$2 p
    local copy=$work/copy.png
    for p in "${programs[@]}"; do
        hyperfine -i --warmup 1 --runs 5 --output=null --export-json "$work/$label-modes.json" \
            --prepare "cp $file $copy && sync $copy" \
            "cat $file" "$p < $file" "$p $copy" "$p --check $file" "$p --check < $file" >/dev/null
        python3 - "$(basename "$p")" "$work/$label-modes.json" <<'PY'
import json, sys
r = [x["median"] for x in json.load(open(sys.argv[2]))["results"]]
cat, filt, files, check, check_stream = r
print(f"{sys.argv[1]}: filter {filt/cat:.2f}x cat; file mode {files/filt:.2f}x, --check FILE "
      f"{check/filt:.2f}x, --check < {check_stream/filt:.2f}x the filter (target: within 1.2x)")
PY
    done
}

compare_with_cat() {
    local label=$1 file=$2 target=$3
    local commands=("cat $file" ) p
    for p in "${programs[@]}"; do commands+=("$p < $file"); done
    echo "== $label: $(du -m "$file" | cut -f1) MiB"
    hyperfine --warmup 1 --runs 5 --output=null --export-json "$work/$label.json" "${commands[@]}" \
        | grep -E 'Benchmark|Time'
    local cat_median i
    cat_median=$(median_of "$work/$label.json" 0)
    for i in "${!programs[@]}"; do
        python3 -c 'import sys; m, c = float(sys.argv[2]), float(sys.argv[3]); print(f"{sys.argv[1]}: {m/c:.2f}x cat by medians (target <= {sys.argv[4]}x), peak RSS {sys.argv[5]} KiB")' \
            "$(basename "${programs[$i]}")" "$(median_of "$work/$label.json" $((i + 1)))" "$cat_median" \
            "$target" "$(peak_rss_kib "${programs[$i]}" "$file")"
    done
    compare_modes "$label" "$file"
}

make_stream large "${LARGE_MIB:-512}" "$work/large.png" >/dev/null
compare_with_cat large-chunks "$work/large.png" 1.05
rm -f "$work/large.png"
make_stream small "${SMALL_MIB:-128}" "$work/small.png" >/dev/null
compare_with_cat small-chunks "$work/small.png" 1.2
rm -f "$work/small.png"
# Streams like users' files: iTXt chunks among the others, some of them short.
make_stream smallmix "${SMALL_MIB:-128}" "$work/smallmix.png" >/dev/null
compare_with_cat small-mixed-chunks "$work/smallmix.png" 1.2
rm -f "$work/smallmix.png"
make_stream largemix "${LARGE_MIB:-512}" "$work/largemix.png" >/dev/null
compare_with_cat large-mixed-chunks "$work/largemix.png" 1.05
rm -f "$work/largemix.png"

echo "== file mode: 20 files of 10 MiB with nothing to repair, against cat FILES > /dev/null"
files=()
for i in $(seq 1 20); do
    make_stream clean 10 "$work/clean$i.png" >/dev/null
    files+=("$work/clean$i.png")
done
for p in "${programs[@]}"; do
    hyperfine --warmup 1 --runs 5 --export-json "$work/files.json" \
        "cat ${files[*]} > /dev/null" "$p ${files[*]}" | grep -E 'Time'
    python3 -c 'import sys; c, m = float(sys.argv[2]), float(sys.argv[3]); print(f"{sys.argv[1]} FILES: {m/c:.2f}x cat (target <= 1.1x)")' \
        "$(basename "$p")" "$(mean_of "$work/files.json" 0)" "$(mean_of "$work/files.json" 1)"
done
rm -f "${files[@]}"

searched=$(make_stream search "${SEARCH_MIB:-100}" "$work/search.png")
make_stream nosearch "${SEARCH_MIB:-100}" "$work/nosearch.png" >/dev/null
echo "== search: ~400 KB iTXt chunks whose CRC never matches ($searched searched bytes)"
for p in "${programs[@]}"; do
    hyperfine --warmup 1 --runs 5 --output=null --export-json "$work/search.json" \
        "$p < $work/search.png" "$p < $work/nosearch.png" | grep -E 'Benchmark|Time'
    python3 -c 'import sys; s, n, b = float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]); print(f"{sys.argv[1]}: {(s - n) / b * 1e9:.2f} ns per searched byte (target <= 1), peak RSS {sys.argv[5]} KiB")' \
        "$(basename "$p")" "$(mean_of "$work/search.json" 0)" "$(mean_of "$work/search.json" 1)" \
        "$searched" "$(peak_rss_kib "$p" "$work/search.png")"
done

echo "== hostile: every iTXt window overlaps the next, or holds a chance CRC match every 8 bytes (whole process, per input byte)"
for kind in hopeless hopemix chance overlimit; do
    for mib in ${HOSTILE_MIB:-1 4 16}; do
        make_stream "$kind" "$mib" "$work/$kind.png" >/dev/null
        echo "-- $kind $mib MiB: the modes on the same bytes"
        compare_modes "$kind-$mib" "$work/$kind.png"
        for p in "${programs[@]}"; do
            hyperfine --warmup 1 --runs 3 --output=null --export-json "$work/hostile.json" \
                "$p < $work/$kind.png" >/dev/null
            python3 -c 'import sys; t, size = float(sys.argv[3]), int(sys.argv[4]); print(f"{sys.argv[1]} {sys.argv[2]}: {t:.3f} s, {t / size * 1e9:.1f} ns per input byte (target <= 50), peak RSS {sys.argv[5]} KiB (bound 32768)")' \
                "$(basename "$p")" "$kind $mib MiB" "$(mean_of "$work/hostile.json" 0)" \
                "$(stat -c %s "$work/$kind.png")" "$(peak_rss_kib "$p" "$work/$kind.png")"
        done
        rm -f "$work/$kind.png"
    done
done

# Shared by scripts/demo and scripts/test: installs what is missing, then builds.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Packages that building the programs needs on Debian 12.
build_packages=(g++ cmake make pkg-config zlib1g-dev libdeflate-dev libglib2.0-dev libgirepository1.0-dev libelf-dev
                libbz2-dev liblzma-dev
                gir1.2-glib-2.0 perl)
# What the test suite needs beyond that.
test_packages=(libgtest-dev gobject-introspection pngcheck binutils util-linux bsdutils valgrind rpm
               python3 python3-pil nodejs node-acorn debhelper dpkg-dev)

ensure_packages() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "These packages are missing. Install them, then run this again:" >&2
        echo "  sudo apt-get update && sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# configure_and_build DIR [CMAKE OPTIONS...]
configure_and_build() {
    local dir=$1
    shift
    cmake -S "$repo_root" -B "$dir" "$@"
    cmake --build "$dir" -j "$(nproc)"
}

# run_tests DIR: ctest over the build tree DIR. Then each skipped test with the reason
# it gave, and a line that counts what ran: "tests: N passed, M failed, K skipped"
# (ctest's own summary counts a skipped test as passed), followed by
# "; failed: NAME, NAME (timeout), ..." where some failed.
run_tests() {
    local dir=$1 status=0 output
    output=$(mktemp)
    ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" | tee "$output" || status=$?
    # A skipped GoogleTest test prints "FILE:LINE: Skipped" and then its reason.
    awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 }
         /: Skipped$/ { reason = ""; getline reason; printf "skipped: %s: %s\n", name, reason }' \
        "$dir/Testing/Temporary/LastTest.log"
    awk '/Test +#[0-9]+: / {
             if (/\*\*\*Skipped/) { skipped++; next }
             if (/ Passed +[0-9.]+ sec$/) { passed++; next }
             failed++
             line = $0
             sub(/.*Test +#[0-9]+: /, "", line)
             split(line, words, " ")
             names = names (names == "" ? "" : ", ") words[1] (/\*\*\*Timeout/ ? " (timeout)" : "")
         }
         END {
             printf "tests: %d passed, %d failed, %d skipped", passed, failed, skipped
             printf "%s\n", names == "" ? "" : "; failed: " names
         }' "$output"
    rm -f "$output"
    return "$status"
}

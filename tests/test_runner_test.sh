#!/usr/bin/env bash
# The suite's runner (run_tests in scripts/common.sh) over small ctest trees written
# by hand: its closing line counts what passed, failed and was skipped, and names
# each test that failed, a hang stopped by its timeout among them.
# Usage: test_runner_test.sh REPO_ROOT
set -u
repo_root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# row NAME EXPECTED_STATUS EXPECTED_LINES TESTFILE: runs the runner over a tree whose
# CTestTestfile.cmake is TESTFILE; its lines after ctest's own output must be
# EXPECTED_LINES. Only a difference is printed: the inner ctest's lines would be
# counted by the runner that runs this test.
row() {
    local name=$1 want_status=$2 want=$3 testfile=$4 tree="$work/$1/tree" got status
    mkdir -p "$tree"
    printf '%s\n' "$testfile" >"$tree/CTestTestfile.cmake"
    (cd "$tree" && bash -c 'source "$1/scripts/common.sh"; run_tests "$2"' runner \
        "$repo_root" "$tree") >"$work/$name.out" 2>&1
    status=$?
    got=$(grep -E '^(tests|skipped): ' "$work/$name.out")
    if [ "$got" != "$want" ] || { [ "$want_status" = 0 ] && [ "$status" != 0 ]; } ||
        { [ "$want_status" != 0 ] && [ "$status" = 0 ]; }; then
        printf 'row %s: status %s (want %s)\n--- want\n%s\n--- got\n%s\n' \
            "$name" "$status" "$want_status" "$want" "$got"
        failures=$((failures + 1))
    fi
}

skip='add_test(skips /bin/sh -c "printf \"x.cpp:3: Skipped\\\\nno valgrind here\\\\n\"; exit 77")
set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)'

row all_pass 0 'tests: 2 passed, 0 failed, 0 skipped' \
'add_test(first /bin/true)
add_test(second /bin/true)'

row a_skip_with_its_reason 0 'skipped: skips: no valgrind here
tests: 1 passed, 0 failed, 1 skipped' \
"add_test(passes /bin/true)
$skip"

row a_failure_named 1 'tests: 1 passed, 1 failed, 0 skipped; failed: fails' \
'add_test(passes /bin/true)
add_test(fails /bin/false)'

# The hang runs alone after the failure has ended, so the names come in this order.
row a_hang_stopped_and_named 1 'skipped: skips: no valgrind here
tests: 1 passed, 2 failed, 1 skipped; failed: fails, hangs (timeout)' \
"add_test(passes /bin/true)
$skip
add_test(fails /bin/false)
add_test(hangs /bin/sleep 1000)
set_tests_properties(hangs PROPERTIES TIMEOUT 3 DEPENDS fails)"

[ "$failures" -eq 0 ] && echo "every row as expected"
exit $((failures > 0))

# shellcheck shell=bash
# Sourced by the scripts that run tests in a clang tree with a sanitizer
# (test-sanitize, test-tsan): the tree's configuration and the reports'
# collection, which must be the same for both. Reports go to files rather
# than to the tests' output, so that a report from a child process whose
# failure a test expects anyway still fails the run.

# sanitizer_configure BUILD_DIR FLAGS [CMAKE_ARG...]: a Debug clang tree (Q_ASSERT
# and assert stay on; -O1 keeps the suite quick) compiled and linked with FLAGS.
sanitizer_configure() {
    local build_dir=$1 flags=$2
    shift 2
    CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" \
        -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
        "$@" >/dev/null
}

# sanitizer_reports BUILD_DIR: an empty folder for this run's reports; its path.
sanitizer_reports() {
    local reports
    reports="$(realpath "$1")/sanitizer-reports"
    rm -rf "$reports"
    mkdir -p "$reports"
    echo "$reports"
}

# sanitizer_verdict REPORTS STATUS: prints every log in REPORTS and exits with
# STATUS (ctest's), or 1 when any log holds a report.
sanitizer_verdict() {
    local reports=$1 status=$2 found=0 log
    shopt -s nullglob
    for log in "$reports"/*; do
        echo "=== $log" >&2
        cat "$log" >&2
        # A log may hold only the runtime's own warnings (a symbolizer that could
        # not start); a report has a summary or an error line.
        if grep -qE '^SUMMARY: |ERROR: |runtime error: ' "$log"; then
            found=$((found + 1))
        fi
    done
    if [ "$found" -gt 0 ]; then
        echo "$found sanitizer report(s)" >&2
        status=1
    fi
    exit "$status"
}

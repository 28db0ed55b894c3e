# shellcheck shell=bash
# Sourced by every script that builds or runs tests. TOLVIK_JOBS caps the
# parallel jobs of builds and test runs, since the machine may be shared;
# unset, a script uses every core, or at most the cap it passes.

# tolvik_jobs [CAP]: the number of parallel jobs to use.
# shellcheck disable=SC2120 # CAP is optional
tolvik_jobs() {
    local cores
    cores=$(nproc)
    if [ -n "${TOLVIK_JOBS:-}" ]; then
        echo "$TOLVIK_JOBS"
    elif [ -n "${1:-}" ] && [ "$1" -lt "$cores" ]; then
        echo "$1"
    else
        echo "$cores"
    fi
}

# tolvik_labelled_tests BUILD_DIR LABEL: the names of the tests that carry
# LABEL in the configured tree, one a line. Each test is the executable
# target of the same name, so the names are also what to build.
tolvik_labelled_tests() {
    (cd "$1" && ctest -N -L "^$2\$") | sed -n 's/^ *Test *#[0-9]*: *//p'
}

// Compiled by the build's tests with one layer's include path at a time: only
// the command line's layer may find one of its headers.
#include "cli/cli.h"

int main(int argc, char **argv)
{
    return run_tolvik_cli(argc, argv);
}

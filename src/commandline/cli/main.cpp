#include "cli/cli.h"

int main(int argc, char **argv)
{
    return run_tolvik_cli(argc, argv);
}

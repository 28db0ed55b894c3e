#include "cli/cli.h"
#include "secrets/secret_memory.h"

int main(int argc, char **argv)
{
    // First, before a key can exist anywhere in this process.
    keep_memory_private();
    return run_tolvik_cli(argc, argv);
}

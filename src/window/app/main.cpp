#include "app/startup.h"
#include "files/standard_descriptors.h"
#include "secrets/secret_memory.h"

int main(int argc, char **argv)
{
    // Before anything can take the numbers of closed standard descriptors.
    open_closed_standard_descriptors();
    // Then, before a key can exist anywhere in this process.
    keep_memory_private();
    return run_tolvik(argc, argv);
}

#include "app/startup.h"

int main(int argc, char **argv)
{
    return run_tolvik(argc, argv);
}

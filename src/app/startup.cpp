#include "app/startup.h"

#include "logs/logger.h"

int run_tolvik(int, char **)
{
    setup_logging();
    return 0;
}

#include "station/station_startup.h"

int main(int argc, char **argv)
{
    return run_station(argc, argv);
}

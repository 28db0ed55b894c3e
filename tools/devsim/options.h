#pragma once

// tolvik-devsim's command line: what it serves and how the device behaves.

#include "simulated_device.h"

#include <cstdio>
#include <string>
#include <termios.h>

struct Options
{
    bool pty = false;
    std::string port;
    std::string link;
    DeviceOptions device;
    long delay_ms = 0;
    long long drop_after = -1;
    long baud = 0;
};

// The usage text, to out.
void usage(std::FILE *out);

// Reads argv into options; false, with the reason on standard error, for an
// unknown option, a value out of range or a store folder that is not there.
// --help prints the usage and ends the program.
bool parse_options(int argc, char **argv, Options &options);

// The setting for a rate a real port can run at; 0, no rate given, is 115200.
bool line_speed(long baud, speed_t &speed);

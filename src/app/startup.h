#pragma once

// Puts the program together and runs it; returns the exit status.
int run_tolvik(int argc, char **argv);

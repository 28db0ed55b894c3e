// Compiled by the build's tests with one layer's include path at a time: only
// the window layer may find a window header.
#include "ui/main_window.h"

int main()
{
    return sizeof(MainWindow) > 0 ? 0 : 1;
}

// The tool's own start-up, whole, with a hook that says "shown" at the first
// turn of the event loop after the window is shown, and ends the process at
// once: what comes after is no part of start-up.

#include "app/startup.h"
#include "ui/main_window.h"

#include <QTimer>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    return run_tolvik(argc, argv, [](MainWindow &window, TaskQueue &) {
        QTimer::singleShot(0, &window, [] {
            std::fputs("shown\n", stdout);
            std::fflush(stdout);
            _exit(0);
        });
    });
}

#pragma once

#include "problem.h"

#include <QString>
#include <QStringList>

#include <functional>

// The window takes no options of its own: every argument goes to Qt's
// application object (-platform, -style and the like). Only --help and
// --version are answered, before anything else, since a tool that opens a
// window for them, or aborts without a display, tells a technician nothing.

enum class CommandLineRequest { Run, Help, Version };

// arguments without the program's name.
CommandLineRequest command_line_request(const QStringList &arguments);
QString usage_text();
QString version_text();

// What decides whether Qt will find a display: the -platform argument, the
// QT_QPA_PLATFORM variable (Qt tries the names of a ';' list in turn), the
// running system (Qt's default platform is the system's own) and the display
// variables.
struct DisplaySettings
{
    QString system; // the running system's name in lower case
    QString qpa_platform;
    QString display;
    QString wayland_display;
};

// The platform plug-ins Qt will try, in order.
QStringList requested_platforms(const QStringList &arguments, const DisplaySettings &settings);

// True when Qt can show a window: some platform tried needs no display
// (offscreen, Windows' own), or its display answers; else false, with
// *problem (Unavailable) one line saying that a graphical display is needed
// and what is missing. reachable(platform) is asked for "xcb" and for the
// "wayland" platforms only.
bool check_display(const QStringList &platforms, const DisplaySettings &settings,
                   const std::function<bool(const QString &platform)> &reachable, Problem *problem);

// The file of Qt's plug-in for a platform, as the system names it:
// "qwindows.dll" on Windows, "libqxcb.so" elsewhere.
QString platform_plugin_file(const QString &platform, const QString &system);

// True when one of the platforms tried has its plug-in in one of the folders
// Qt looks in (each a "platforms" folder); else false, with *problem
// (Unavailable) one line naming the plug-in that is missing from the
// program's own folder (program_platforms), where an installation carries it.
// exists(path) is asked for each file.
bool check_platform_plugin(const QStringList &platforms, const QString &system,
                           const QStringList &platform_dirs, const QString &program_platforms,
                           const std::function<bool(const QString &path)> &exists,
                           Problem *problem);

// The folders Qt looks in for a platform plug-in, its own order aside:
// QT_QPA_PLATFORM_PLUGIN_PATH, "platforms" below each folder of
// QT_PLUGIN_PATH, of Qt's own plug-in folder and of program_dir.
QStringList platform_plugin_dirs(const QString &program_dir);

// Asks whether the display of a platform ("xcb" or a "wayland" one) answers a
// connection, of the display's own client library as Qt's plug-in would ask
// it; true when that library is not there to ask (Qt then says itself). The
// connections stay open until release() or the end of the probe: an X server
// with no other client resets when its last client leaves, and refuses the
// application's connection while it does, so the probe lets go only once the
// application object holds a connection of its own.
class DisplayProbe
{
public:
    DisplayProbe();
    ~DisplayProbe();
    DisplayProbe(const DisplayProbe &) = delete;
    DisplayProbe &operator=(const DisplayProbe &) = delete;

    bool reachable(const QString &platform);
    void release();

private:
    struct Connections;
    Connections *_connections;
};

// What both windows' start-ups check before the application object: the
// display answers and the platform plug-in is installed; then the scaling Qt
// reads only while creating the application (the display's own factor, 125 %
// and 150 % included, not rounded up to 200 %, at which the window would no
// longer fit the screens it was made for). probe must outlive the
// application object's construction (see DisplayProbe).
bool check_window_can_start(const QStringList &arguments, const QString &program_dir,
                            DisplayProbe &probe, Problem *problem);

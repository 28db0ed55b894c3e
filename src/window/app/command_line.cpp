#include "app/command_line.h"

#include "platform/platform.h"
#include "version.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QtGlobal>

#if defined(Q_OS_UNIX)
#include <dlfcn.h>
#endif

namespace {

bool needs_x11(const QString &platform)
{
    return platform == QLatin1String("xcb");
}

bool needs_wayland(const QString &platform)
{
    return platform.startsWith(QLatin1String("wayland"));
}

#if defined(Q_OS_UNIX)
// The client libraries are opened at run time: the window links neither, and
// Qt's plug-in loads one of them only once the application object exists.
// Opens the library for good: a library that is closed again takes no
// harm from its connections, but one closed while a connection is open would.
void *open_library(const char *name)
{
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

template<typename Function> Function *function(void *library, const char *name)
{
    return library ? reinterpret_cast<Function *>(dlsym(library, name)) : nullptr;
}
#endif

} // namespace

CommandLineRequest command_line_request(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            return CommandLineRequest::Help;
        if (argument == QLatin1String("--version"))
            return CommandLineRequest::Version;
    }
    return CommandLineRequest::Run;
}

QString usage_text()
{
    return QStringLiteral(
        "Usage: tolvik [Qt options]\n"
        "Opens the window that writes firmware, a key, or a key with serial number and\n"
        "hardware version into a device on a serial port. It needs a graphical display.\n"
        "\n"
        "  -h, --help     print this help and exit\n"
        "  --version      print the version and exit\n"
        "\n"
        "Any other argument goes to Qt (e.g. -platform offscreen, -style fusion).\n"
        "For production runs without a window, see tolvik-cli --help.\n");
}

QString version_text()
{
    return QStringLiteral("tolvik %1\n").arg(QLatin1String(VERSION));
}

QStringList requested_platforms(const QStringList &arguments, const DisplaySettings &settings)
{
    // Qt takes the argument over the variable, the first one it finds.
    for (int i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("-platform")
            || arguments.at(i) == QLatin1String("--platform"))
            return {arguments.at(i + 1).section(QLatin1Char(':'), 0, 0)};
    }
    QStringList platforms;
    for (const QString &entry : settings.qpa_platform.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        platforms << entry.section(QLatin1Char(':'), 0, 0);
    if (platforms.isEmpty())
        platforms << (settings.system == QLatin1String("windows") ? QStringLiteral("windows")
                                                                  : QStringLiteral("xcb"));
    return platforms;
}

bool check_display(const QStringList &platforms, const DisplaySettings &settings,
                   const std::function<bool(const QString &platform)> &reachable, Problem *problem)
{
    QStringList missing;
    for (const QString &platform : platforms) {
        if (needs_x11(platform)) {
            if (!settings.display.isEmpty() && reachable(platform))
                return true;
            missing << (settings.display.isEmpty()
                            ? QStringLiteral("DISPLAY is not set")
                            : QStringLiteral("the X display %1 cannot be reached")
                                  .arg(settings.display));
        } else if (needs_wayland(platform)) {
            if (reachable(platform))
                return true;
            missing << (settings.wayland_display.isEmpty()
                            ? QStringLiteral("WAYLAND_DISPLAY is not set")
                            : QStringLiteral("the Wayland display %1 cannot be reached")
                                  .arg(settings.wayland_display));
        } else {
            return true;
        }
    }
    if (missing.isEmpty())
        return true;
    return report(problem,
                  Problem::failure(Problem::Kind::Unavailable,
                                   QStringLiteral("tolvik needs a graphical display, and %1; for "
                                                  "the command-line form, see tolvik-cli")
                                       .arg(missing.join(QStringLiteral(", and ")))));
}

QString platform_plugin_file(const QString &platform, const QString &system)
{
    if (system == QLatin1String("windows"))
        return QStringLiteral("q%1.dll").arg(platform);
    return QStringLiteral("libq%1.so").arg(platform);
}

bool check_platform_plugin(const QStringList &platforms, const QString &system,
                           const QStringList &platform_dirs, const QString &program_platforms,
                           const std::function<bool(const QString &path)> &exists, Problem *problem)
{
    for (const QString &platform : platforms) {
        const QString file = platform_plugin_file(platform, system);
        for (const QString &dir : platform_dirs) {
            if (!dir.isEmpty() && exists(dir + QLatin1Char('/') + file))
                return true;
        }
    }
    if (platforms.isEmpty())
        return true;
    QString folder = program_platforms;
    if (system == QLatin1String("windows"))
        folder.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return report(
        problem,
        Problem::failure(
            Problem::Kind::Unavailable,
            QStringLiteral("tolvik cannot open its window: Qt's plug-in for "
                           "the platform \"%1\" (%2) is not in %3; install "
                           "tolvik again")
                .arg(platforms.first(), platform_plugin_file(platforms.first(), system), folder)));
}

QStringList platform_plugin_dirs(const QString &program_dir)
{
    QStringList dirs {qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH")};
    for (const QString &dir :
         qEnvironmentVariable("QT_PLUGIN_PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts))
        dirs << dir + QStringLiteral("/platforms");
    dirs << QLibraryInfo::location(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    dirs << program_dir + QStringLiteral("/platforms");
    return dirs;
}

struct DisplayProbe::Connections
{
#if defined(Q_OS_UNIX)
    void *xcb = nullptr;
    void *xcb_connection = nullptr;
    void *wayland = nullptr;
    void *wayland_display = nullptr;
#endif
};

DisplayProbe::DisplayProbe() : _connections(new Connections) { }

DisplayProbe::~DisplayProbe()
{
    release();
    delete _connections;
}

bool DisplayProbe::reachable(const QString &platform)
{
#if defined(Q_OS_UNIX)
    Connections &c = *_connections;
    if (needs_x11(platform)) {
        using Connect = void *(const char *, int *);
        using HasError = int(void *);
        c.xcb = c.xcb ? c.xcb : open_library("libxcb.so.1");
        auto *connect = function<Connect>(c.xcb, "xcb_connect");
        auto *has_error = function<HasError>(c.xcb, "xcb_connection_has_error");
        if (!connect || !has_error)
            return true;
        if (!c.xcb_connection)
            c.xcb_connection = connect(nullptr, nullptr);
        return has_error(c.xcb_connection) == 0;
    }
    if (needs_wayland(platform)) {
        using Connect = void *(const char *);
        c.wayland = c.wayland ? c.wayland : open_library("libwayland-client.so.0");
        auto *connect = function<Connect>(c.wayland, "wl_display_connect");
        if (!connect)
            return true;
        if (!c.wayland_display)
            c.wayland_display = connect(nullptr);
        return c.wayland_display != nullptr;
    }
#else
    Q_UNUSED(platform)
#endif
    return true;
}

void DisplayProbe::release()
{
#if defined(Q_OS_UNIX)
    Connections &c = *_connections;
    // A failed X connection is an object too, to be let go like a good one.
    if (c.xcb_connection) {
        if (auto *disconnect = function<void(void *)>(c.xcb, "xcb_disconnect"))
            disconnect(c.xcb_connection);
        c.xcb_connection = nullptr;
    }
    if (c.wayland_display) {
        if (auto *disconnect = function<void(void *)>(c.wayland, "wl_display_disconnect"))
            disconnect(c.wayland_display);
        c.wayland_display = nullptr;
    }
#endif
}

bool check_window_can_start(const QStringList &arguments, const QString &program_dir,
                            DisplayProbe &probe, Problem *problem)
{
    const DisplaySettings display {system_name(), qEnvironmentVariable("QT_QPA_PLATFORM"),
                                   qEnvironmentVariable("DISPLAY"),
                                   qEnvironmentVariable("WAYLAND_DISPLAY")};
    const QStringList platforms = requested_platforms(arguments, display);
    // Where Qt would abort (status 134) or, on Windows, show its own box and
    // end with status 2: a line that says what is missing.
    if (!check_display(
            platforms, display,
            [&probe](const QString &platform) { return probe.reachable(platform); }, problem))
        return false;
    if (!check_platform_plugin(
            platforms, display.system, platform_plugin_dirs(program_dir),
            program_dir + QStringLiteral("/platforms"),
            [](const QString &path) { return QFileInfo(path).isFile(); }, problem))
        return false;
    QGuiApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    return true;
}

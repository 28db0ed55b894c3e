#include "app/command_line.h"

#include "version.h"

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
class Library
{
public:
    explicit Library(const char *name) : _handle(dlopen(name, RTLD_NOW | RTLD_LOCAL)) { }
    ~Library()
    {
        if (_handle)
            dlclose(_handle);
    }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    template<typename Function> Function *function(const char *name) const
    {
        return _handle ? reinterpret_cast<Function *>(dlsym(_handle, name)) : nullptr;
    }

private:
    void *_handle;
};

bool x11_reachable()
{
    using Connect = void *(const char *, int *);
    using HasError = int(void *);
    using Disconnect = void(void *);
    const Library xcb("libxcb.so.1");
    auto *connect = xcb.function<Connect>("xcb_connect");
    auto *has_error = xcb.function<HasError>("xcb_connection_has_error");
    auto *disconnect = xcb.function<Disconnect>("xcb_disconnect");
    if (!connect || !has_error || !disconnect)
        return true;
    // A failed connection is an object too, to be let go like a good one.
    void *connection = connect(nullptr, nullptr);
    const bool ok = has_error(connection) == 0;
    disconnect(connection);
    return ok;
}

bool wayland_reachable()
{
    using Connect = void *(const char *);
    using Disconnect = void(void *);
    const Library wayland("libwayland-client.so.0");
    auto *connect = wayland.function<Connect>("wl_display_connect");
    auto *disconnect = wayland.function<Disconnect>("wl_display_disconnect");
    if (!connect || !disconnect)
        return true;
    void *display = connect(nullptr);
    if (!display)
        return false;
    disconnect(display);
    return true;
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

QString display_problem(const QStringList &platforms, const DisplaySettings &settings,
                        const std::function<bool(const QString &platform)> &reachable)
{
    QStringList missing;
    for (const QString &platform : platforms) {
        if (needs_x11(platform)) {
            if (!settings.display.isEmpty() && reachable(platform))
                return QString();
            missing << (settings.display.isEmpty()
                            ? QStringLiteral("DISPLAY is not set")
                            : QStringLiteral("the X display %1 cannot be reached")
                                  .arg(settings.display));
        } else if (needs_wayland(platform)) {
            if (reachable(platform))
                return QString();
            missing << (settings.wayland_display.isEmpty()
                            ? QStringLiteral("WAYLAND_DISPLAY is not set")
                            : QStringLiteral("the Wayland display %1 cannot be reached")
                                  .arg(settings.wayland_display));
        } else {
            return QString();
        }
    }
    if (missing.isEmpty())
        return QString();
    return QStringLiteral("tolvik needs a graphical display, and %1; for the command-line "
                          "form, see tolvik-cli")
        .arg(missing.join(QStringLiteral(", and ")));
}

bool display_reachable(const QString &platform)
{
#if defined(Q_OS_UNIX)
    if (needs_x11(platform))
        return x11_reachable();
    if (needs_wayland(platform))
        return wayland_reachable();
#else
    Q_UNUSED(platform)
#endif
    return true;
}

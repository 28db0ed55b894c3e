#include "device/device_address.h"

#include <QRegularExpression>

namespace {

// The prefixes that come before the port name. Spelled out: com, a colon, two
// backslashes, a full stop and one backslash; com and two slashes.
const QLatin1String WINDOWS_PREFIX("com:\\\\.\\");
const QLatin1String LINUX_PREFIX("com://");

struct UrlRules
{
    QString pattern;
    int prefix_length;
    QString format_message;
};

UrlRules windows_rules()
{
    return {QStringLiteral(R"(^com:\\\\\.\\COM\d+$)"), WINDOWS_PREFIX.size(),
            QStringLiteral(R"(Incorrect URL format. Must be "com:\\.\COMx")")};
}

UrlRules linux_rules()
{
    return {QStringLiteral(R"(^com:///dev/tty(USB|ACM|S)\d+$)"), LINUX_PREFIX.size(),
            QStringLiteral("Incorrect URL format. Must be one of:\n"
                           "\"com:///dev/ttyUSBx\"\n"
                           "\"com:///dev/ttyACMx\"\n"
                           "\"com:///dev/ttySx\"\n")};
}

} // namespace

QString validate_url(const QString &url, const QString &platform, const PortEnumerator &ports)
{
    UrlRules rules;
    if (platform.startsWith(QLatin1String("win")))
        rules = windows_rules();
    else if (platform.startsWith(QLatin1String("linux")))
        rules = linux_rules();
    else
        return QStringLiteral("Unknown operating system");

    // The port names may hold any Unicode decimal digit. QRegExp reads UTF-16
    // units and so misses the digits beyond the first plane; PCRE with Unicode
    // properties takes whole characters. Compiled once per form: compiling
    // was a tenth of a station worker's time per device.
    const auto compiled = [](const UrlRules &form) {
        return QRegularExpression(QRegularExpression::anchoredPattern(form.pattern),
                                  QRegularExpression::UseUnicodePropertiesOption);
    };
    static const QRegularExpression windows_format = compiled(windows_rules());
    static const QRegularExpression linux_format = compiled(linux_rules());
    const QRegularExpression &format =
        platform.startsWith(QLatin1String("win")) ? windows_format : linux_format;
    if (!format.match(url).hasMatch())
        return rules.format_message;

    const QString port = url.mid(rules.prefix_length);
    const QStringList present = ports ? ports() : list_port_names();
    if (!present.contains(port, Qt::CaseSensitive))
        return QStringLiteral("Not available port");
    return QString();
}

QString make_device_url(const QString &port_text, bool acceptable, const QString &system)
{
    if (!acceptable)
        return QString();
    return (system == QLatin1String("windows") ? WINDOWS_PREFIX : LINUX_PREFIX) + port_text;
}

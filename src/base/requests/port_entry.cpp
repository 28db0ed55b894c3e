#include "requests/port_entry.h"

#include "device/device_address.h"

#include <QRegExp>

QString port_pattern(const QString &system)
{
    return system == QLatin1String("windows") ? QStringLiteral("COM\\d+")
                                              : QStringLiteral("/dev/tty(ACM|S|USB)\\d+");
}

bool port_name_acceptable(const QString &text, const QString &system)
{
    return QRegExp(port_pattern(system)).exactMatch(text);
}

std::optional<QString> device_url_for(const QString &port_text, bool acceptable,
                                      const QString &system, Problem *problem,
                                      const PortEnumerator &ports)
{
    if (!acceptable) {
        report(problem,
               Problem::input(Problem::Kind::Malformed,
                              QStringLiteral("You must specify device URL")));
        return std::nullopt;
    }
    const QString url = make_device_url(port_text, true, system);
    // The form by the same system as the pattern and the prefix above.
    const QString refusal = validate_url(url, system, ports);
    if (!refusal.isEmpty()) {
        // validate_url answers in text alone; whatever it refuses, the port
        // cannot be used.
        report(problem, Problem::failure(Problem::Kind::Unavailable, refusal));
        return std::nullopt;
    }
    return url;
}

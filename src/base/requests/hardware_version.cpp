#include "requests/hardware_version.h"

#include "device/device_operations.h"

#include <QRegExp>

bool check_hardware_version(const QString &text, Problem *problem)
{
    if (!QRegExp(QLatin1String(HARDWARE_VERSION_PATTERN)).exactMatch(text))
        return report(
            problem,
            Problem::input(Problem::Kind::Malformed, QStringLiteral("You must specify version")));
    // The library refuses a longer one with "Fail", after the record has
    // spent a serial number on it.
    if (text.toUtf8().size() > MAX_HARDWARE_VERSION_SIZE)
        return report(problem,
                      Problem::input(Problem::Kind::TooLarge,
                                     QStringLiteral("Hardware version must not exceed %1 bytes "
                                                    "in UTF-8")
                                         .arg(MAX_HARDWARE_VERSION_SIZE)));
    return true;
}

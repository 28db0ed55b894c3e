/*
 * Sorts port names by their text and follows a stable name to the device behind it. One folder
 * list serves both the loose prefix test and the strict form test, while the file system link is
 * read in resolve_station_port alone.
 */
#include "station/station_port.h"

#include "requests/port_entry.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The closing slash is part of the match: "/dev/serial/by-idx/a" fits neither prefix, and what
// follows the prefix is the bare entry name.
const char *const STABLE_FOLDERS[] = {"/dev/serial/by-path/", "/dev/serial/by-id/"};

} // namespace

bool is_stable_port_name(const QString &port)
{
    for (const char *folder : STABLE_FOLDERS) {
        if (port.startsWith(QLatin1String(folder)))
            return true;
    }
    return false;
}

bool station_port_acceptable(const QString &port, const QString &system)
{
    if (port_name_acceptable(port, system))
        return true;
    if (system == QLatin1String("windows"))
        return false;
    for (const char *folder : STABLE_FOLDERS) {
        if (!port.startsWith(QLatin1String(folder)))
            continue;
        // One entry of the folder: udev puts its links there and nowhere deeper.
        const QString name = port.mid(int(qstrlen(folder)));
        // "/dev/serial/by-id/" leaves an empty name and "/dev/serial/by-id/../x" leaves "../x";
        // both are refused, as are the folder itself and its parent.
        return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
            && name != QLatin1String("..");
    }
    return false;
}

bool same_station_port(const QString &a, const QString &b, const QString &system)
{
    return a.compare(b,
                     system == QLatin1String("windows") ? Qt::CaseInsensitive : Qt::CaseSensitive)
        == 0;
}

std::optional<QString> resolve_station_port(const QString &port, const QString &system,
                                            Problem *problem)
{
    if (!is_stable_port_name(port))
        return port;
    // One step of the link, as udev makes it ("../../ttyUSB0"): the port that
    // the device library opens, whatever that port itself may lead to.
    const QFileInfo link(port);
    // Qt gives the target as an absolute path; cleaning removes any "..", so the checks below see
    // "/dev/ttyUSB0". An entry that is no link yields an empty target and counts as not present.
    const QString target = link.isSymLink() ? QDir::cleanPath(link.symLinkTarget()) : QString();
    if (target.isEmpty() || !QFileInfo::exists(target)) {
        report(problem,
               Problem::failure(Problem::Kind::Unavailable,
                                QStringLiteral("Port %1 is not present").arg(port)));
        return std::nullopt;
    }
    if (!port_name_acceptable(target, system)) {
        report(
            problem,
            Problem::failure(
                Problem::Kind::Unavailable,
                QStringLiteral("Port %1 leads to %2, which is no serial port").arg(port, target)));
        return std::nullopt;
    }
    return target;
}

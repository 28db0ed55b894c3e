/*
 * Accepts a station run name only when one regular expression matches the whole text.
 */
#include "requests/station_run.h"

#include <QRegularExpression>

bool check_station_run(const QString &text, Problem *problem)
{
    // Built once, on the first call. \z, unlike $, does not match before a final line break, so
    // "run1\n" is refused.
    static const QRegularExpression pattern(
        QStringLiteral("\\A[A-Za-z0-9._:-]{1,%1}\\z").arg(MAX_STATION_RUN_LENGTH));
    if (!pattern.match(text).hasMatch())
        return report(problem,
                      Problem::input(Problem::Kind::Malformed,
                                     QStringLiteral("A station run is 1 to %1 of the characters "
                                                    "A-Z, a-z, 0-9, '.', '_', ':' and '-'")
                                         .arg(MAX_STATION_RUN_LENGTH)));
    return true;
}

/*
 * Refuses an empty firmware path with a Missing problem; a path of blanks alone still passes.
 */
#include "requests/firmware_path.h"

bool check_firmware_path(const QString &path, Problem *problem)
{
    if (path.isEmpty())
        return report(problem,
                      Problem::input(Problem::Kind::Missing,
                                     QStringLiteral("You must specify firmware file")));
    return true;
}

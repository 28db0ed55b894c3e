#include "settings/settings.h"

#include <QDir>
#include <QFileInfo>

QString get_dir_name()
{
    // The executable's own path, not the working directory or argv[0]: it is
    // needed before the application object exists.
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    return QDir::toNativeSeparators(QFileInfo(exe.symLinkTarget()).absolutePath());
}

Params get_params(const QString &program_dir)
{
    return { { QStringLiteral("dirname"), program_dir } };
}

bool save_params(const Params &, const QString &)
{
    return false;
}

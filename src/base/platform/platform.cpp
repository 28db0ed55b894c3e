#include "platform/platform.h"

#include <QSysInfo>

QString system_name()
{
    const QString kernel = QSysInfo::kernelType().toLower();
    // Qt names the Windows kernel "winnt"; the rest of the program compares with "windows".
    if (kernel.startsWith(QLatin1String("win")))
        return QStringLiteral("windows");
    return kernel;
}

int pointer_width()
{
    return static_cast<int>(sizeof(void *) * 8);
}

QString build_platform()
{
#if defined(Q_OS_WIN)
    return pointer_width() == 32 ? QStringLiteral("win32") : QStringLiteral("win64");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    return QSysInfo::kernelType().toLower();
#endif
}

#include "device/operation_report.h"

QString OperationReport::port() const
{
    for (const QLatin1String prefix : {QLatin1String("com:\\\\.\\"), QLatin1String("com://")}) {
        if (url.startsWith(prefix))
            return url.mid(prefix.size());
    }
    return url;
}

OperationSignaller &operation_signaller()
{
    // Thread-safe one-time initialisation, like the logger's; never destroyed,
    // so a late report from the worker cannot meet a dead object.
    static OperationSignaller *instance = [] {
        qRegisterMetaType<OperationReport>();
        return new OperationSignaller;
    }();
    return *instance;
}

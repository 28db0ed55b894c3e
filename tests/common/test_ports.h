#pragma once

// Port names of the running system, for tests that go through the real rules
// for a port entry (the name's pattern, the device URL): Windows names its
// ports COM1, COM2..., Linux by their device files.

#include <QByteArray>
#include <QString>

#ifdef Q_OS_WIN
inline QString test_port(int number)
{
    return QStringLiteral("COM%1").arg(number);
}

// The device URL that the device library gets for test_port(number).
inline QByteArray test_port_url(int number)
{
    return "com:\\\\.\\COM" + QByteArray::number(number);
}
#else
inline QString test_port(int number)
{
    return QStringLiteral("/dev/ttyUSB%1").arg(number);
}

inline QByteArray test_port_url(int number)
{
    return "com:///dev/ttyUSB" + QByteArray::number(number);
}
#endif

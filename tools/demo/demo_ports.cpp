// tolvik-demo-ports.so: adds simulated serial ports to the port list of any
// program that lists ports through QSerialPortInfo, tolvik among them, so that
// the simulator can be picked like a device without changing the program.
//
//   TOLVIK_DEMO_PORTS=/dev/ttyUSB90[,/dev/ttyUSB91...]
//   LD_PRELOAD=build/demo/tolvik-demo-ports.so
//   build/tolvik                  (all three on one command line)
//
// Each path in TOLVIK_DEMO_PORTS that exists when the list is asked for (a
// link that `tolvik-devsim --pty --link PATH` made to its pseudo-terminal) is
// appended to the ports that Qt finds, with the description
// "tolvik-devsim (simulated device)", so that the port list's tool tip says
// plainly that the device is simulated. Qt lists only real serial ports, never
// a pseudo-terminal, which is why the simulated ones need adding at all.
//
// How: this library defines QSerialPortInfo::availablePorts() itself. Preloaded,
// its definition comes first in symbol lookup, so the program's call lands here;
// the real one is found with dlsym(RTLD_NEXT) and called for the real ports.
// Being a member of QSerialPortInfo, the definition may use the class's private
// constructor from a QSerialPortInfoPrivate. That class is not in the installed
// headers; its layout below mirrors Qt 5.15's qserialportinfo_p.h, which the
// library copies field by field, so it must match the Qt in use (5.15).

#include <QFileInfo>
#include <QSerialPortInfo>
#include <QString>
#include <QStringList>

#include <dlfcn.h>

#if QT_VERSION < QT_VERSION_CHECK(5, 15, 0) || QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#error "QSerialPortInfoPrivate is mirrored from Qt 5.15"
#endif

class QSerialPortInfoPrivate
{
public:
    QString portName;
    QString device;
    QString description;
    QString manufacturer;
    QString serialNumber;

    quint16 vendorIdentifier = 0;
    quint16 productIdentifier = 0;

    bool hasVendorIdentifier = false;
    bool hasProductIdentifier = false;
};

namespace {

using AvailablePorts = QList<QSerialPortInfo> (*)();

AvailablePorts real_available_ports()
{
    // The mangled name of QSerialPortInfo::availablePorts().
    static const AvailablePorts real = reinterpret_cast<AvailablePorts>(
        dlsym(RTLD_NEXT, "_ZN15QSerialPortInfo14availablePortsEv"));
    return real;
}

} // namespace

QList<QSerialPortInfo> QSerialPortInfo::availablePorts()
{
    const AvailablePorts real = real_available_ports();
    QList<QSerialPortInfo> ports = real ? real() : QList<QSerialPortInfo>();

    const QStringList paths =
        qEnvironmentVariable("TOLVIK_DEMO_PORTS").split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &path : paths) {
        const QFileInfo file(path.trimmed());
        // exists() follows the link: a simulator that has ended leaves no port.
        if (!file.isAbsolute() || !file.exists())
            continue;
        QSerialPortInfoPrivate port;
        port.portName = file.fileName();
        port.device = file.filePath();
        port.description = QStringLiteral("tolvik-devsim (simulated device)");
        port.manufacturer = QStringLiteral("tolvik-devsim");
        ports.append(QSerialPortInfo(port));
    }
    return ports;
}

#include "device/serial_ports.h"
#include "platform/platform.h"

#include <QSerialPortInfo>
#include <QtTest>

class TestSerialPorts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { set_port_enumerator({}); }

    void port_name_is_the_form_a_technician_types_data();
    void port_name_is_the_form_a_technician_types();
    void a_names_only_enumerator_gives_ports_with_nothing_else_known();
    void a_details_enumerator_gives_the_names_too();
    void either_seam_replaces_the_other();
    void an_empty_enumerator_restores_the_ports_present();
};

void TestSerialPorts::port_name_is_the_form_a_technician_types_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("name");

    QTest::newRow("Windows names a port by its COM name") << "COM3"
                                                          << "\\\\.\\COM3"
                                                          << "windows"
                                                          << "COM3";
    QTest::newRow("Linux names a port by its device path") << "ttyUSB0"
                                                           << "/dev/ttyUSB0"
                                                           << "linux"
                                                           << "/dev/ttyUSB0";
    QTest::newRow("any other system names it by its device path too") << "cuaU0"
                                                                      << "/dev/cuaU0"
                                                                      << "freebsd"
                                                                      << "/dev/cuaU0";
}

void TestSerialPorts::port_name_is_the_form_a_technician_types()
{
    QFETCH(QString, part);
    QFETCH(QString, location);
    QFETCH(QString, system);
    QFETCH(QString, name);
    QCOMPARE(port_name(part, location, system), name);
}

void TestSerialPorts::a_names_only_enumerator_gives_ports_with_nothing_else_known()
{
    set_port_enumerator([] { return QStringList {"/dev/ttyUSB1", "/dev/ttyS0"}; });
    const QList<SerialPortDetails> ports = list_port_details();
    QCOMPARE(ports.size(), 2);
    QCOMPARE(ports[0].name, QStringLiteral("/dev/ttyUSB1"));
    QCOMPARE(ports[1].name, QStringLiteral("/dev/ttyS0"));
    for (const SerialPortDetails &port : ports) {
        QVERIFY(port.description.isEmpty());
        QVERIFY(port.manufacturer.isEmpty());
        QVERIFY(port.serial_number.isEmpty());
        QVERIFY(!port.vendor_id);
        QVERIFY(!port.product_id);
    }
    QCOMPARE(list_port_names(), (QStringList {"/dev/ttyUSB1", "/dev/ttyS0"}));
}

void TestSerialPorts::a_details_enumerator_gives_the_names_too()
{
    set_port_details_enumerator([] {
        return QList<SerialPortDetails> {{"/dev/ttyUSB0", "FT232R USB UART", "FTDI", "A50285BI",
                                          quint16(0x0403), quint16(0x6001)},
                                         {"/dev/ttyS0", {}, {}, {}, {}, {}}};
    });
    QCOMPARE(list_port_names(), (QStringList {"/dev/ttyUSB0", "/dev/ttyS0"}));
    const QList<SerialPortDetails> ports = list_port_details();
    QCOMPARE(ports.size(), 2);
    QCOMPARE(ports[0].manufacturer, QStringLiteral("FTDI"));
    QCOMPARE(*ports[0].vendor_id, quint16(0x0403));
}

void TestSerialPorts::either_seam_replaces_the_other()
{
    set_port_details_enumerator([] {
        return QList<SerialPortDetails> {{"/dev/ttyACM0", "Modem", {}, {}, {}, {}}};
    });
    set_port_enumerator([] { return QStringList {"/dev/ttyS4"}; });
    QCOMPARE(list_port_names(), QStringList {"/dev/ttyS4"});
    QCOMPARE(list_port_details().value(0).description, QString());

    set_port_details_enumerator([] {
        return QList<SerialPortDetails> {{"/dev/ttyACM0", "Modem", {}, {}, {}, {}}};
    });
    QCOMPARE(list_port_names(), QStringList {"/dev/ttyACM0"});
}

void TestSerialPorts::an_empty_enumerator_restores_the_ports_present()
{
    set_port_enumerator([] { return QStringList {"/dev/ttyUSB7"}; });
    set_port_enumerator({});
    QStringList present;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos)
        present << port_name(info.portName(), info.systemLocation(), system_name());
    QCOMPARE(list_port_names(), present);

    set_port_details_enumerator([] { return QList<SerialPortDetails> {}; });
    set_port_details_enumerator({});
    QCOMPARE(list_port_names(), present);
}

QTEST_MAIN(TestSerialPorts)
#include "tst_serial_ports.moc"

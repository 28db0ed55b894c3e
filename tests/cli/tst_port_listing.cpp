// tolvik-cli's port list through the enumerator seam: what each form shows
// of a port, whatever ports this machine has. Linux tells from the device
// file whether a port can be used; Windows tells only when the port is
// opened, which the list never does, so there the answer is unknown.

#include "cli/port_listing.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

class TestPortListing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(_dir.isValid());
        SerialPortDetails adapter;
#ifdef Q_OS_WIN
        adapter.name = "COM3";
#else
        adapter.name = "/dev/ttyUSB0";
#endif
        adapter.description = "USB Serial, bench 2";
        adapter.manufacturer = "Maker";
        adapter.serial_number = "A1B2";
        adapter.vendor_id = 0x0403;
        adapter.product_id = 0x6001;
        SerialPortDetails built_in;
#ifdef Q_OS_WIN
        built_in.name = "COM1";
#else
        built_in.name = _dir.filePath("ttyS0"); // a path that is not there
#endif
        set_port_details_enumerator([adapter, built_in] {
            return QList<SerialPortDetails> {adapter, built_in};
        });
    }

    void cleanup()
    {
        set_port_details_enumerator(PortDetailsEnumerator());
    }

    void json_gives_every_field_and_null_for_what_is_not_known()
    {
        const QJsonArray ports =
            QJsonDocument::fromJson(format_ports_as_json(present_ports())).array();
        QCOMPARE(ports.size(), 2);
        const QJsonObject adapter = ports.at(0).toObject();
#ifdef Q_OS_WIN
        QCOMPARE(adapter.value("port").toString(), QString("COM3"));
#else
        QCOMPARE(adapter.value("port").toString(), QString("/dev/ttyUSB0"));
#endif
        QCOMPARE(adapter.value("description").toString(), QString("USB Serial, bench 2"));
        QCOMPARE(adapter.value("manufacturer").toString(), QString("Maker"));
        QCOMPARE(adapter.value("serial_number").toString(), QString("A1B2"));
        QCOMPARE(adapter.value("vendor_id").toString(), QString("0403"));
        QCOMPARE(adapter.value("product_id").toString(), QString("6001"));
        const QJsonObject built_in = ports.at(1).toObject();
        QVERIFY(built_in.value("description").isNull());
        QVERIFY(built_in.value("vendor_id").isNull());
#ifdef Q_OS_WIN
        QVERIFY(built_in.value("read_write").isNull());
        QVERIFY(built_in.value("access").isNull());
        QVERIFY(adapter.value("read_write").isNull());
#else
        QCOMPARE(built_in.value("read_write").toBool(true), false);
        QCOMPARE(built_in.value("access").toString(), QString("The device file is not there."));
#endif
    }

    void the_table_has_a_header_and_a_line_per_port()
    {
        const QList<QByteArray> lines = format_ports_as_table(present_ports()).split('\n');
        QCOMPARE(lines.size(), 4); // header, two ports, the empty rest
        QVERIFY(lines.at(0).startsWith("PORT"));
        QVERIFY(lines.at(0).contains("VID   PID"));
        QVERIFY(lines.at(1).contains("0403  6001"));
#ifdef Q_OS_WIN
        QVERIFY(lines.at(1).endsWith("unknown"));
        QVERIFY(lines.at(2).endsWith("unknown"));
#else
        QVERIFY(lines.at(2).endsWith("no"));
#endif
    }

private:
    QTemporaryDir _dir;
};

QTEST_GUILESS_MAIN(TestPortListing)
#include "tst_port_listing.moc"

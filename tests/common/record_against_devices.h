#pragma once

// The production record held against what the simulated devices stored, as
// every run of a station's sockets is checked at its end: each number on one
// device at most and in one row at most, every "written" row's number on a
// device, and every number on a device in a row. A number spent twice, or a
// device written with no row for it, is what a bench must never make.

#include "simulator.h"
#include "test_files.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QtTest>

#include <vector>

// rows as tolvik-cli prints them with --json (record_rows in cli_process.h).
// A failed check fails the test and returns from here alone, so that what
// the test checks after it still runs.
inline void check_record_against_devices(const QJsonArray &rows,
                                         const std::vector<const Simulator *> &devices)
{
    QSet<quint64> on_devices;
    for (const Simulator *device : devices) {
        const QString identity = device->stored("ident.json");
        if (!QFile::exists(identity))
            continue;
        const quint64 number = identity_serial(test_files::read_file(identity));
        QVERIFY2(!on_devices.contains(number),
                 qPrintable(QStringLiteral("%1 on two devices").arg(number)));
        on_devices.insert(number);
    }
    QSet<quint64> in_rows;
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        if (row.value("serial_number").isNull())
            continue;
        const quint64 number = quint64(row.value("serial_number").toDouble());
        QVERIFY2(!in_rows.contains(number),
                 qPrintable(QStringLiteral("%1 in two rows").arg(number)));
        in_rows.insert(number);
        if (row.value("outcome").toString() == "written")
            QVERIFY2(on_devices.contains(number),
                     qPrintable(QStringLiteral("%1 written, on no device").arg(number)));
    }
    for (const quint64 number : qAsConst(on_devices))
        QVERIFY2(in_rows.contains(number),
                 qPrintable(QStringLiteral("%1 on a device, in no row").arg(number)));
}

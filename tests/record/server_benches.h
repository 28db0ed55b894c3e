#pragma once

// Benches as whole tolvik-cli processes, each writing a simulator of its
// own, on a production record on a PostgreSQL server of the test's own; and
// what every fault must leave of the record and the devices.

#include "cli_process.h"
#include "postgres_server.h"
#include "test_files.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>
#include <vector>

inline const QByteArray KEY = "K3y-server-faults-5d1c\n";

// One bench: its device and its tolvik-cli process.
struct Bench
{
    std::unique_ptr<LinkedSimulator> device = std::make_unique<LinkedSimulator>();
    std::unique_ptr<QProcess> process;
    Run run;
    bool killed = false;
};

// A row of the record as tolvik-cli prints it (--json).
struct Row
{
    qint64 id = 0;
    std::optional<quint64> serial;
    QString outcome;
    QString finished;
};

class ServerBenches
{
protected:
    QTemporaryDir _work;
    QString _primary; // the cluster folder
    QString _database;
    QString _uri;
    QString _passfile; // the password file of TCP connections

    QString key_file() const { return _work.filePath("key.txt"); }

    Run cli(const QStringList &arguments, const QProcessEnvironment &environment = {})
    {
        auto process = start_tolvik_cli(arguments, {}, _work.path(), QByteArray(), environment);
        return finish_tolvik_cli(*process);
    }

    // Starts count benches, each an ident on a simulator of its own that
    // answers after delay_ms; with a prefix, each tolvik-cli runs through it
    // (a network namespace's "ip netns exec NAME").
    std::vector<Bench> start_benches(int count, int delay_ms, const QString &uri,
                                     const QProcessEnvironment &environment = {},
                                     const QStringList &prefix = {})
    {
        std::vector<Bench> benches(static_cast<size_t>(count));
        QStringList ports;
        for (Bench &bench : benches) {
            if (!bench.device->start({"--delay-ms", QString::number(delay_ms)}))
                qWarning("a simulator did not start");
            ports << bench.device->port();
        }
        for (Bench &bench : benches) {
            const QStringList arguments = {"ident",      "--port",        bench.device->port(),
                                           "--key-file", key_file(),      "--hw-version",
                                           "2.0.1",      "--serial-from", uri};
            bench.process =
                start_tolvik_cli(arguments, ports, _work.path(), QByteArray(), environment, prefix);
        }
        return benches;
    }

    static void finish_benches(std::vector<Bench> &benches)
    {
        for (Bench &bench : benches)
            if (bench.process)
                bench.run = finish_tolvik_cli(*bench.process);
    }

    // Waits until every bench has begun its device call, its row reserved.
    static bool wait_until_writing(std::vector<Bench> &benches)
    {
        QElapsedTimer timer;
        timer.start();
        for (Bench &bench : benches) {
            while (!bench.run.err.contains("Please wait...") && timer.elapsed() < 20000) {
                bench.process->waitForReadyRead(50);
                bench.run.err += bench.process->readAllStandardError();
            }
            if (!bench.run.err.contains("Please wait..."))
                return false;
        }
        return true;
    }

    QVector<Row> rows(const QString &uri)
    {
        const Run run = cli({"record", uri, "--json"});
        if (run.status != 0)
            qWarning("record: %s", run.err.constData());
        QVector<Row> rows;
        for (const auto &value : QJsonDocument::fromJson(run.out).array()) {
            const QJsonObject object = value.toObject();
            Row row;
            row.id = qint64(object.value("id").toDouble());
            if (!object.value("serial_number").isNull())
                row.serial = quint64(object.value("serial_number").toDouble());
            row.outcome = object.value("outcome").toString();
            row.finished = object.value("finished_utc").toString();
            rows << row;
        }
        return rows;
    }

    // What every fault must leave: each bench's status tells what happened
    // to its device, each number a device holds is in exactly one live row,
    // no number reached two devices, and every written row's number is on a
    // device. A row "reserved" whose number no device holds is allowed: a
    // reservation whose commit was not answered and ran again.
    void check_record_and_devices(std::vector<Bench> &benches, const QVector<Row> &rows)
    {
        QHash<quint64, Row> live;
        for (const Row &row : rows) {
            if (row.outcome != "reserved" && row.outcome != "written")
                continue;
            QVERIFY2(!live.contains(*row.serial), "a number in two live rows");
            live.insert(*row.serial, row);
        }
        QSet<quint64> on_devices;
        for (Bench &bench : benches) {
            const QByteArray what = bench.run.err;
            if (!bench.device->has_stored("ident.json")) {
                // Nothing reached the device: refused before, or killed before the call.
                QVERIFY2(bench.killed || bench.run.status == 3 || bench.run.status == 1,
                         what.constData());
                continue;
            }
            const quint64 serial = bench.device->ident_serial();
            QVERIFY2(!on_devices.contains(serial), "a number reached two devices");
            on_devices.insert(serial);
            QVERIFY2(live.contains(serial), "a device holds a number no live row has");
            const Row row = live.value(serial);
            if (bench.killed)
                continue;
            switch (bench.run.status) {
            case 0:
                QCOMPARE(bench.run.out,
                         bench.device->port().toUtf8() + ' ' + QByteArray::number(serial) + "\n");
                QCOMPARE(row.outcome, QString("written"));
                break;
            case 5:
                // The write ran; its outcome could not be confirmed: the row
                // stays reserved, or, when the outcome's commit went through
                // and only its answer was lost, says written.
                QVERIFY2(row.outcome == "reserved" || row.outcome == "written",
                         qPrintable(row.outcome));
                QCOMPARE(row.finished.isEmpty(), row.outcome == "reserved");
                QVERIFY2(what.contains("ERROR - [" + bench.device->port().toUtf8()
                                       + "] Production record"),
                         what.constData());
                break;
            default:
                QFAIL(qPrintable(QStringLiteral("a device was written, yet the status is %1: %2")
                                     .arg(bench.run.status)
                                     .arg(QString::fromUtf8(what))));
            }
        }
        for (const Row &row : live)
            if (row.outcome == "written")
                QVERIFY2(on_devices.contains(*row.serial),
                         "a written row whose number no device holds");
    }

    bool make_record(const QString &uri, quint64 next)
    {
        const Run run = cli({"record", uri, "--next-serial", QString::number(next)});
        if (run.status != 0)
            qWarning("%s", run.err.constData());
        return run.status == 0;
    }
};

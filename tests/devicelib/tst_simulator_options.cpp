// The simulator's command line: values out of range are refused with a clear
// message and exit status 2 before anything is opened or served.

#include "simulator.h"

#include <QProcess>
#include <QtTest>

class TestSimulatorOptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void a_value_out_of_range_is_refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        const QString delay = QStringLiteral("--delay-ms takes a whole number from 0 to 3600000");
        QTest::newRow("a delay of more than an hour")
            << QStringList {"--pty", "--delay-ms", "3600001"} << delay;
        QTest::newRow("a delay whose nanoseconds would overflow")
            << QStringList {"--pty", "--delay-ms", "9223372036854775807"} << delay;
        QTest::newRow("a delay beyond any number")
            << QStringList {"--pty", "--delay-ms", "99999999999999999999"} << delay;
        QTest::newRow("a negative delay") << QStringList {"--pty", "--delay-ms", "-1"} << delay;
        QTest::newRow("a byte limit beyond a tebibyte")
            << QStringList {"--pty", "--drop-after", "1099511627777"}
            << "--drop-after takes a whole number from 0 to 1099511627776";
        QTest::newRow("a rate beyond any serial line")
            << QStringList {"--pty", "--baud", "4000001"}
            << "--baud takes a whole number from 0 to 4000000";
        // Refused before the port is opened: /dev/null is no terminal and
        // would fail later with another message.
        QTest::newRow("a non-standard rate on a real port")
            << QStringList {"--port", "/dev/null", "--baud", "12345"}
            << "a real port runs at 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, "
               "460800 or 921600 baud, not 12345";
        // Else every write would be refused, and the host could only take
        // the simulator for a broken device.
        QTest::newRow("a store folder that does not exist")
            << QStringList {"--pty", "--store", "/nonexistent/tolvik-store"}
            << "--store: folder /nonexistent/tolvik-store does not exist";
        QTest::newRow("a store that is a file, not a folder")
            << QStringList {"--pty", "--store", "/dev/null"}
            << "--store: /dev/null is not a folder";
    }

    void a_value_out_of_range_is_refused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QProcess process;
        process.start(QStringLiteral(TOLVIK_DEVSIM_PATH), arguments);
        QVERIFY(process.waitForStarted(5000));
        const bool finished = process.waitForFinished(5000);
        if (!finished) {
            process.kill();
            process.waitForFinished(5000);
        }
        QVERIFY2(finished, "the simulator took the value and went on serving");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 2);
        const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(errors.contains("tolvik-devsim: " + message), qPrintable(errors));
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
    }

    void a_value_in_range_is_served_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("a delay of an hour") << QStringList {"--delay-ms", "3600000"};
        QTest::newRow("a byte limit of a tebibyte")
            << QStringList {"--drop-after", "1099511627776"};
        // A pseudo-terminal has no rate of its own; it only paces the reading.
        QTest::newRow("a non-standard rate on a pseudo-terminal")
            << QStringList {"--baud", "12345"};
    }

    void a_value_in_range_is_served()
    {
        QFETCH(QStringList, options);
        Simulator simulator;
        QVERIFY(simulator.start(options));
        QVERIFY(simulator.running());
        QVERIFY(simulator.stop());
    }
};

QTEST_GUILESS_MAIN(TestSimulatorOptions)
#include "tst_simulator_options.moc"

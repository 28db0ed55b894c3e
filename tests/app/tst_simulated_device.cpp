// The whole chain against the simulator, as scripts/demo puts it together: the
// simulator on a pseudo-terminal linked as /dev/ttyUSB<n>, the demo's port-list
// shim preloaded into the real program (here the chain probe, which is the real
// start-up with a hook that presses the buttons), the worker, the real stand-in
// device library, what the simulator stored, and the status bar and result
// banner that the window showed.

#include "linked_simulator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// Skips call QTest::qSkip: QSKIP without its optional argument trips clang's
// -Wpedantic.

namespace {

const QString KEY = QStringLiteral("chain-key-\u00e9-0123");

// The probe's "key: value" line, or a null string.
QString said(const QString &out, const QString &key)
{
    const QRegularExpression line(QStringLiteral("^") + QRegularExpression::escape(key)
                                      + QStringLiteral(": (.*)$"),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(out);
    return match.hasMatch() ? match.captured(1) : QString();
}

// The log view's lines without their time stamps.
QStringList without_stamps(const QString &text)
{
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} "));
    // The probe shows the view's line breaks as \n, to keep it on one line.
    QStringList lines = text.split(QStringLiteral("\\n"));
    for (QString &line : lines)
        line.remove(stamp);
    return lines;
}

} // namespace

class TestSimulatedDevice : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void the_window_updates_and_identifies_the_simulated_device_through_the_demo_port();
};

void TestSimulatedDevice::
    the_window_updates_and_identifies_the_simulated_device_through_the_demo_port()
{
    if (geteuid() != 0) {
        QTest::qSkip(
            "Needs root, to link the simulator's terminal under /dev as the port field requires "
            "(/dev/ttyUSB<n>); scripts/demo does the same through sudo",
            __FILE__, __LINE__);
        return;
    }

    // An installation folder as start-up expects it, with the real stand-in library.
    QTemporaryDir install;
    QVERIFY(install.isValid());
    QDir root(install.path());
    QVERIFY(root.mkpath(QStringLiteral("gui")) && root.mkpath(QStringLiteral("resources/linux")));
    QVERIFY(QFile::copy(QStringLiteral(TOLVIK_CHAIN_PROBE_PATH), root.filePath("tolvik")));
    QVERIFY(QFile::copy(QStringLiteral(TOLVIK_GUI_DIR "/main_window.ui"),
                        root.filePath("gui/main_window.ui")));
    QVERIFY(QFile::copy(QStringLiteral(TOLVIK_GUI_DIR "/icon.png"), root.filePath("gui/icon.png")));
    QVERIFY(
        QFile::copy(QStringLiteral(TOLVIKLIB_PATH), root.filePath("resources/linux/tolviklib.so")));

    QTemporaryDir files;
    QVERIFY(files.isValid());
    const QString firmware = files.filePath(QStringLiteral("image.cod"));
    QByteArray image;
    // At the simulator's 115200 baud about 2.6 seconds on the line: time for
    // the status bar's clock to count.
    for (int i = 0; i < 30000; ++i)
        image.append(static_cast<char>((i * 131) ^ (i >> 8)));
    {
        QFile file(firmware);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(image), qint64(image.size()));
    }
    LinkedSimulator simulator;
    QVERIFY2(simulator.start({"--baud", "115200"}), qPrintable(simulator.simulator().errors()));
    const QString link = simulator.port();
    {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TOLVIK_DEMO_PORTS_PATH));
        environment.insert(QStringLiteral("TOLVIK_DEMO_PORTS"), link);
        environment.insert(QStringLiteral("TOLVIK_CHAIN_PORT"), link);
        environment.insert(QStringLiteral("TOLVIK_CHAIN_FIRMWARE"), firmware);
        tool.setProcessEnvironment(environment);
        tool.start(root.filePath("tolvik"), QStringList());
        QVERIFY(tool.waitForFinished(120000));
        const QString out = QString::fromUtf8(tool.readAllStandardOutput());
        const QString diagnostics = out + QString::fromUtf8(tool.readAllStandardError());
        QVERIFY2(tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0,
                 qPrintable(diagnostics));
        QVERIFY2(said(out, "error").isNull(), qPrintable(diagnostics));

        // The shim put the simulator into the list, and the tool tip says what it is.
        QVERIFY2(said(out, "ports").split(' ').contains(link), qPrintable(diagnostics));
        QVERIFY2(
            said(out, "tool tip").startsWith("Description: tolvik-devsim (simulated device)\\n"),
            qPrintable(diagnostics));

        const QString url = QStringLiteral("com://") + link;
        QCOMPARE(without_stamps(said(out, "log view")),
                 (QStringList {
                     "INFO - Starting firmware update", "\tCOM port: " + url,
                     "\tFirmware file: image.cod", "INFO - Please wait...", "INFO - Ok",
                     "INFO - Starting key setting", "\tCOM port: " + url, "INFO - Please wait...",
                     "INFO - Ok", "INFO - Starting identificator and key setting",
                     "\tCOM port: " + url, "\tSerial number: 41", "\tHardware version: 2.0.1",
                     "INFO - Please wait...", "INFO - Ok", "INFO - Serial number incremented"}));
        QCOMPARE(said(out, "serial number"), QStringLiteral("42"));

        // While the update ran, the status bar said what and for how long, with a
        // busy bar that claims no progress; after each task the banner said how it went.
        QVERIFY2(
            said(out, "busy operation").startsWith(QStringLiteral("Firmware update on ") + link),
            qPrintable(diagnostics));
        const QString elapsed = said(out, "busy elapsed");
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+:\\d\\d$")).match(elapsed).hasMatch()
                     && elapsed != QLatin1String("0:00"),
                 qPrintable(diagnostics));
        QCOMPARE(said(out, "busy bar"), QStringLiteral("busy"));
        const QString dash = QString(QChar(0x2014));
        QCOMPARE(said(out, "firmware update banner"), "OK " + dash + " Firmware update on " + link);
        QCOMPARE(said(out, "key write banner"), "OK " + dash + " Key write on " + link);
        QCOMPARE(said(out, "identity write banner"),
                 "OK " + dash + " Identity write on " + link
                     + ": serial number 41, hardware version 2.0.1");
    }
    QVERIFY(simulator.stop());
    QVERIFY2(!QFileInfo(link).isSymLink(), "the link was left behind");

    // What the device received, byte for byte.
    QVERIFY(simulator.stored("firmware.bin") == image);
    QCOMPARE(simulator.stored("key.bin"), KEY.toUtf8());
    const QJsonObject ident = QJsonDocument::fromJson(simulator.stored("ident.json")).object();
    QCOMPARE(ident.value("serial_number").toInt(), 41);
    QCOMPARE(ident.value("hardware_version").toString(), QStringLiteral("2.0.1"));
    QCOMPARE(ident.value("key_hex").toString(), QString::fromLatin1(KEY.toUtf8().toHex()));
}

QTEST_GUILESS_MAIN(TestSimulatedDevice)
#include "tst_simulated_device.moc"

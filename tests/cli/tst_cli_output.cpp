// What scripts read of tolvik-cli as a whole process beside simulators: the
// port on every log line, the serial number and JSON lines on standard
// output, standard output that cannot be written, the port list's table and
// the per-command usage. The simulators' ports are links named
// /dev/ttyUSB<n>; making them takes root, and the tests that need them skip
// without it.

#include "cli_process.h"
#include "orphaned_lock.h"
#include "test_files.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

using test_files::write_file;

// Runs tolvik-cli as a child process against simulated devices and compares what a script would
// see with what really happened. The fixture supplies the key file, the records and the runs, and
// init prepares it anew for each row. A test starts a simulator, runs a command with the
// simulator's port, and then checks the exit status and both output streams against what the
// device stored and what the record's row says. Log lines are expected on standard error and
// results on standard output. This key goes to the fixture, and its bytes are searched for in the
// output, where they must not appear.
const QByteArray KEY = "K3y-written-by-the-script-5e1f";

// The JSON objects of standard output, one per line; none when a line is no object.
QList<QJsonObject> json_lines(const QByteArray &out)
{
    // One bad line empties the whole result and does not just go missing from it, so a caller that
    // checks the number of objects also notices stray text between them.
    QList<QJsonObject> objects;
    for (const QByteArray &line : out.split('\n')) {
        // Splitting output that ends in a line feed leaves an empty piece at the end, which is not
        // a line.
        if (line.isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (!document.isObject())
            return {};
        objects << document.object();
    }
    return objects;
}

} // namespace

// QObject has to stay the first base class, as moc requires it with multiple inheritance.
class TestCliOutput : public QObject, public CliFixture
{
    Q_OBJECT

public:
    TestCliOutput() : CliFixture(KEY) { }

private:
    // The same with standard output on a device that takes no byte.
    Run cli_to_full_disk(const QStringList &arguments, const QStringList &ports = {})
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LD_PRELOAD", TOLVIK_DEMO_PORTS_PATH);
        // The ports travel as one comma-separated variable beside the preloaded library. Both are
        // added to the system's environment, so the program keeps its usual PATH and locale.
        environment.insert("TOLVIK_DEMO_PORTS", ports.join(','));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(_dir->path());
        // /dev/full can be opened as usual, but every write to it fails with ENOSPC. Nothing of
        // standard output can be read back from such a run, so callers judge by the status and
        // standard error.
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
        process.start(QStringLiteral(TOLVIK_CLI_PATH), arguments);
        // Gives the program an immediate end of input, so a command that reads standard input
        // cannot hang the test.
        process.closeWriteChannel();
        return finish_tolvik_cli(process);
    }

    // The usage tests need no simulator, and so no root.
    static bool runs_without_root(const char *test)
    {
        // The name decides: a new test that works without root has to begin with the_usage, or it
        // is skipped for ordinary users.
        return QByteArray(test).startsWith("the_usage");
    }

private Q_SLOTS:
    void init()
    {
        // The name is looked at first, so the usage tests do not even ask for root. A skip noted
        // here keeps QtTest from running the test, but init itself must still return before the
        // set-up.
        if (!runs_without_root(QTest::currentTestFunction()) && skip_unless_root())
            return;
        QVERIFY(set_up());
    }

    void the_usage_of_a_command_names_the_program_and_puts_the_command_first_data()
    {
        // The status also tells where the usage is expected: help that was asked for is a result
        // on standard output with 0, and a wrong call is an error on standard error with 2.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("usage");
        QTest::newRow("ident --help")
            << QStringList {"ident", "--help"} << 0 << "Usage: tolvik-cli ident [options]\n";
        QTest::newRow("a firmware update without its port")
            << QStringList {"firmware", "image.cod"} << 2
            << "Usage: tolvik-cli firmware [options] FILE\n";
        QTest::newRow("record --help") << QStringList {"record", "--help"} << 0
                                       << "Usage: tolvik-cli record [options] RECORD\n";
    }

    void the_usage_of_a_command_names_the_program_and_puts_the_command_first()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, usage);
        // Started by its full path, which the usage must not repeat.
        const Run run = cli(arguments);
        QCOMPARE(run.status, status);
        const QString text = QString::fromUtf8(status == 0 ? run.out : run.err);
        QVERIFY2(text.contains(usage), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral(TOLVIK_CLI_PATH)), qPrintable(text));
        QVERIFY2(!text.contains("the command"), qPrintable(text));
        // An indented line that begins with a command's name would list the command as if it were
        // an argument of its own. The multiline option makes ^ match at each line; without it only
        // the start of the text would be tested.
        QVERIFY2(!text.contains(QRegularExpression("^[ \\t]+(ident|firmware|record)[ \\t]",
                                                   QRegularExpression::MultilineOption)),
                 qPrintable(text));
    }

    void ident_prints_port_and_serial_and_every_log_line_names_the_port()
    {
        LinkedSimulator device;
        QVERIFY(device.start());
        // The record's numbering starts at 3100, so that is what the device, the printed line and
        // the record must agree on.
        const QString record = make_record(3100);
        const Run run = cli({"ident", "--port", device.port(), "--key-file", key_file(),
                             "--hw-version", "1.2.3", "--serial-from", record},
                            {device.port()});
        QVERIFY2(run.status == 0, run.err.constData());
        // Compared whole, so a log line that strayed to standard output would fail the test. A
        // script can split this line at its one blank.
        QCOMPARE(run.out, device.port().toUtf8() + " 3100\n");
        QCOMPARE(device.ident_serial(), quint64(3100));
        const QStringList lines = QString::fromUtf8(run.err).split('\n', Qt::SkipEmptyParts);
        // Date, time and milliseconds after a comma. The stamp marks where a message begins, so
        // only those lines are held to the port rule.
        const QRegularExpression stamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} ");
        int logged = 0;
        for (const QString &line : lines) {
            if (!stamp.match(line).hasMatch())
                continue; // the tab-led continuation of a message of several lines
            ++logged;
            QVERIFY2(line.contains(" - [" + device.port() + "] "), qPrintable(line));
        }
        // Guards the loop above: with no stamped line at all, it would have checked nothing and
        // passed.
        QVERIFY(logged >= 3);
        QVERIFY(run.err.contains("INFO - [" + device.port().toUtf8() + "] Ok\n"));
    }

    void json_tells_start_and_end_of_each_operation_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("rejecting");
        QTest::newRow("a firmware update") << "firmware" << false;
        QTest::newRow("a key write") << "key" << false;
        QTest::newRow("an identity write") << "ident" << false;
        QTest::newRow("an identity write that the device refuses") << "ident" << true;
    }

    void json_tells_start_and_end_of_each_operation()
    {
        QFETCH(QString, command);
        QFETCH(bool, rejecting);
        LinkedSimulator device;
        // The simulator is told to refuse the very operation under test, so the failure comes from
        // the device's answer and not from a wrong argument.
        QVERIFY(device.start(rejecting ? QStringList {"--reject", command} : QStringList {}));
        const QString record = make_record(812);
        const QByteArray image(5000, 'f');
        QVERIFY(write_file(path("image.cod"), image));
        // The same record serves two purposes for ident: it takes the row of the operation and it
        // gives the serial number. The other commands only log to it.
        QStringList arguments {command, "--port", device.port(), "--json", "--record", record};
        if (command == "firmware")
            arguments << path("image.cod");
        else
            arguments << QStringList {"--key-file", key_file()};
        if (command == "ident")
            arguments << QStringList {"--hw-version", "4.0.1", "--serial-from", record};
        const Run run = cli(arguments, {device.port()});
        QCOMPARE(run.status, rejecting ? 1 : 0);
        QVERIFY2(!run.out.contains(KEY) && !run.err.contains(KEY), "the key was printed");

        const QList<QJsonObject> lines = json_lines(run.out);
        // Must come before the two lines are taken by index. It also fails for output that is not
        // JSON, as the list is then empty.
        QCOMPARE(lines.size(), 2);
        const QJsonObject &start = lines.at(0);
        const QJsonObject &end = lines.at(1);
        QCOMPARE(start.value("event").toString(), QString("start"));
        QCOMPARE(end.value("event").toString(), QString("end"));
        for (const QJsonObject &line : lines) {
            QCOMPARE(line.value("port").toString(), device.port());
            QCOMPARE(line.value("operation").toString(), command);
        }
        // Both sides are truth values: a refused write needs some code other than 0, whichever the
        // device gave. A missing field reads as -1 and so cannot pass for success.
        QCOMPARE(end.value("result_code").toInt(-1) == 0, !rejecting);
        QCOMPARE(end.value("outcome").toString(), QString(rejecting ? "failed" : "written"));
        QCOMPARE(end.value("exit_status").toInt(-1), run.status);
        QVERIFY(end.value("seconds").toDouble(-1) >= 0);
        // The start line is written before the operation, so it cannot know a duration or a
        // result. A script can tell the two lines apart by this as well.
        QVERIFY(!start.contains("seconds") && !start.contains("result_code"));
        if (command == "firmware") {
            // Calculated here from the bytes that were written to the file, so both lines are
            // checked against an independent value, and the start line already identifies the
            // image.
            const QByteArray sha256 =
                QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex();
            for (const QJsonObject &line : lines) {
                QCOMPARE(line.value("firmware_size").toInt(), image.size());
                QCOMPARE(line.value("firmware_sha256").toString().toLatin1(), sha256);
            }
            QCOMPARE(device.stored("firmware.bin"), image);
        }
        if (command == "ident") {
            for (const QJsonObject &line : lines) {
                QCOMPARE(line.value("serial_number").toInt(), 812);
                QCOMPARE(line.value("hardware_version").toString(), QString("4.0.1"));
            }
        } else {
            // A serial number belongs to ident alone. Naming a record with --record must not make
            // the other commands report one.
            QVERIFY(!start.contains("serial_number"));
        }
        // The record and the JSON must tell the same story, since a script may rely on either of
        // them.
        const QJsonObject row = rows(record).first().toObject();
        QCOMPARE(row.value("outcome").toString(), end.value("outcome").toString());
    }

    void json_tells_an_interrupted_write_that_the_device_took()
    {
        // Slow enough for the signal to land inside the call.
        LinkedSimulator device;
        // The answer takes a second, which leaves time between the log line awaited below and the
        // end of the write.
        QVERIFY(device.start({"--delay-ms", "1000"}));
        const QString record = make_record(77);
        auto process =
            start_tolvik_cli({"ident", "--port", device.port(), "--key-file", key_file(),
                              "--hw-version", "1.0.0", "--serial-from", record, "--json"},
                             {device.port()}, _dir->path());
        QByteArray err;
        // The signal may go out only after this line: sent earlier, it could stop the program
        // before anything reached the device, and the outcome would be a different one.
        QVERIFY(wait_for_log_line(*process, "Please wait...", &err));
        ::kill(pid_t(process->processId()), SIGINT);
        const Run run = finish_tolvik_cli(*process);
        // 128 plus 2, the number of SIGINT, as a shell reports an interrupted program. The status
        // speaks of the interruption even though the write succeeded.
        QCOMPARE(run.status, 130);
        const QList<QJsonObject> lines = json_lines(run.out);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(1).value("event").toString(), QString("end"));
        // An interrupted run does not mean an unused number. The device had taken 77, so reporting
        // it as cancelled could lead to the same number being given to a second device.
        QCOMPARE(lines.at(1).value("outcome").toString(), QString("written"));
        QCOMPARE(lines.at(1).value("result_code").toInt(-1), 0);
        QCOMPARE(lines.at(1).value("exit_status").toInt(), 130);
        QCOMPARE(lines.at(1).value("serial_number").toInt(), 77);
        QCOMPARE(device.ident_serial(), quint64(77));
    }

    void standard_output_that_cannot_be_written_fails_the_command_data()
    {
        // These are labels, not command lines: ident-json and the like are turned into arguments
        // by the test itself.
        QTest::addColumn<QString>("command");
        QTest::newRow("ident's serial number") << "ident";
        QTest::newRow("ident's JSON lines") << "ident-json";
        QTest::newRow("the record as CSV") << "record-csv";
        QTest::newRow("the record as a table") << "record";
        QTest::newRow("the port list as JSON") << "ports-json";
        QTest::newRow("the port list") << "ports";
        QTest::newRow("the version") << "version";
    }

    void standard_output_that_cannot_be_written_fails_the_command()
    {
        QFETCH(QString, command);
        LinkedSimulator device;
        QVERIFY(device.start());
        const QString record = make_record(60);
        const QStringList ident {"ident",      "--port",        device.port(),
                                 "--key-file", key_file(),      "--hw-version",
                                 "1.0.0",      "--serial-from", record};
        // The last branch stands for the version without checking the label, so a new row needs a
        // branch of its own or it would run --version.
        QStringList arguments;
        if (command == "ident")
            arguments = ident;
        else if (command == "ident-json")
            arguments = ident + QStringList {"--json"};
        else if (command == "record-csv")
            arguments = QStringList {"record", record, "--csv"};
        else if (command == "record")
            arguments = QStringList {"record", record};
        else if (command == "ports-json")
            arguments = QStringList {"ports", "--json"};
        else if (command == "ports")
            arguments = QStringList {"ports"};
        else
            arguments = QStringList {"--version"};
        const Run run = cli_to_full_disk(arguments, {device.port()});
        // One status for all seven rows: a script can tell lost output from a failed device,
        // whichever command it ran.
        QCOMPARE(run.status, 6);
        // The system's own reason is part of the message, here the text for ENOSPC that /dev/full
        // produces.
        QVERIFY2(run.err.contains("ERROR - ")
                     && run.err.contains("Cannot write to standard "
                                         "output: No space left on device"),
                 run.err.constData());
        // The same failure has opposite effects depending on when it strikes. The plain serial
        // number is printed after the write, so number 60 is used by then; the JSON start line
        // comes before it and can still stop the operation.
        if (command == "ident") {
            // The work itself is done and recorded: only the script's copy is lost.
            QCOMPARE(device.ident_serial(), quint64(60));
            QCOMPARE(rows(record).first().toObject().value("outcome").toString(),
                     QString("written"));
        }
        if (command == "ident-json") {
            // Not even the start could be told: nothing is sent, the number is not used.
            QVERIFY(device.received_nothing());
            QCOMPARE(rows(record).first().toObject().value("outcome").toString(),
                     QString("cancelled"));
        }
    }

    void the_port_table_has_a_field_in_every_cell()
    {
        LinkedSimulator device;
        QVERIFY(device.start());
        const Run run = cli({"ports"}, {device.port()});
        QCOMPARE(run.status, 0);
        const QList<QByteArray> lines = run.out.split('\n');
        // If the output ends in a line feed, three pieces mean two lines of text and the empty
        // piece behind them, so the table holds more than a single line.
        QVERIFY(lines.size() >= 3);
        bool found = false;
        for (const QByteArray &line : lines) {
            if (line.isEmpty())
                continue;
            // awk -F '  +' sees the seven columns on every line.
            const QStringList fields = QString::fromUtf8(line).split(QRegularExpression(" {2,}"));
            // An empty cell would make two gaps run together and the count would drop to 6, moving
            // later columns to the left. That is why a dash stands for a missing value. Single
            // blanks inside a description do not split it.
            QCOMPARE(fields.size(), 7);
            if (fields.at(0) == device.port()) {
                found = true;
                QCOMPARE(fields.mid(1),
                         QStringList({"tolvik-devsim (simulated device)", "tolvik-devsim", "-", "-",
                                      "-", "yes"}));
            }
        }
        // Without this the test would pass on a table that lacks the simulator's port, as the
        // comparison of its cells would be passed over.
        QVERIFY(found);
    }

    void a_port_that_another_program_holds_is_neither_openable_nor_blamed_on_an_onlooker()
    {
        LinkedSimulator device;
        QVERIFY(device.start());
        // The simulator keeps its terminal open; the lock's taker has ended,
        // and a process it left behind keeps the lock.
        const OrphanedLock lock(device.port());
        // Without flock(1) there is no process holding the lock and nothing to test. qSkip only
        // notes the skip, so the function has to return by itself.
        if (lock.holder() <= 0) {
            QTest::qSkip("flock(1) is not installed", __FILE__, __LINE__);
            return;
        }
        // The lock belongs to the process left behind, so both the list and the error must give
        // its name and number.
        const QString holder = QStringLiteral("sleep, process %1").arg(lock.holder());

        const Run list = cli({"ports", "--json"}, {device.port()});
        QCOMPARE(list.status, 0);
        // Stays empty when the port is not listed. The checks below then fail, because a missing
        // read_write is read as true where false is expected.
        QJsonObject entry;
        for (const auto &value : QJsonDocument::fromJson(list.out).array())
            if (value.toObject().value("port").toString() == device.port())
                entry = value.toObject();
        QCOMPARE(entry.value("read_write").toBool(true), false);
        QVERIFY2(entry.value("access").toString().contains(holder),
                 qPrintable(entry.value("access").toString()));

        const Run run =
            cli({"key", "--port", device.port(), "--key-file", key_file()}, {device.port()});
        QCOMPARE(run.status, 1);
        // The whole line is compared, so the holder has to be the only process named in it.
        QCOMPARE(run.last_line(),
                 QStringLiteral("WARNING - Port %1 is held by another program "
                                "(%2); close that program and try again")
                     .arg(device.port(), holder));
        // The simulator has the terminal open but does not hold the lock. Closing it would not
        // free the port, so naming it would mislead the user.
        QVERIFY(!run.err.contains("tolvik-devsim, process"));
        // The closing bracket is part of the search so that process 12 is not found in "process
        // 123)". The taker has ended, and its number would lead the user to a process that is
        // gone.
        QVERIFY(!run.err.contains(QStringLiteral("process %1)").arg(lock.taker()).toUtf8()));
        // The lock is respected before the first byte: a refused command must not disturb the
        // traffic of the program that holds the port.
        QVERIFY(device.received_nothing());
    }
};

// The test object is made once for all tests, so what must be fresh for a test is set up in init
// and not in the constructor.
QTEST_GUILESS_MAIN(TestCliOutput)
#include "tst_cli_output.moc"

// tolvik-cli as a whole process: the built program, the device library it
// loads from the build tree, and simulators on pseudo-terminals, made visible
// to the port check by the demo's port-list shim. The simulators' ports are
// links named /dev/ttyUSB<n>, so that they pass the port name rule; making
// them takes root, and the tests that need them skip without it.

#include "cli_process.h"
#include "test_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using test_files::write_file;

const QString KEY = QStringLiteral("K3y-\u00e9\u00df-unique-7f3a91\n");

// The tests that need no simulator, and so no root.
bool runs_without_root(const char *test)
{
    const QByteArray name(test);
    return name.startsWith("version_and_help") || name.startsWith("usage_errors")
        || name.startsWith("a_missing_device_library");
}

// Each line that starts with a time stamp names the port, as the first thing
// after the level: "asctime LEVEL - [PORT] message". Continuation lines of a
// message of several lines start with a tab.
bool every_log_line_names(const QByteArray &err, const QString &port)
{
    const QRegularExpression line(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} [A-Z]+ - (.*)$");
    int lines = 0;
    for (const QString &text : QString::fromUtf8(err).split('\n', Qt::SkipEmptyParts)) {
        if (text.startsWith('\t'))
            continue;
        const QRegularExpressionMatch match = line.match(text);
        if (!match.hasMatch() || !match.captured(1).startsWith("[" + port + "] ")) {
            qWarning("a line without its port: %s", qPrintable(text));
            return false;
        }
        ++lines;
    }
    return lines > 0;
}

// Another bench's connection to a record, holding its write lock until released.
class OtherBench
{
public:
    explicit OtherBench(const QString &record)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", NAME);
        db.setDatabaseName(record);
        _locked = db.open() && QSqlQuery(db).exec("BEGIN IMMEDIATE");
    }

    ~OtherBench()
    {
        release_lock();
        QSqlDatabase::removeDatabase(NAME);
    }

    OtherBench(const OtherBench &) = delete;
    OtherBench &operator=(const OtherBench &) = delete;

    bool holds_lock() const { return _locked; }

    bool release_lock()
    {
        if (!_locked)
            return true;
        _locked = false;
        QSqlDatabase db = QSqlDatabase::database(NAME, false);
        const bool committed = QSqlQuery(db).exec("COMMIT");
        db.close();
        return committed;
    }

private:
    static constexpr char NAME[] = "other bench";
    bool _locked = false;
};

} // namespace

class TestTolvikCli : public QObject, public CliFixture
{
    Q_OBJECT

public:
    TestTolvikCli() : CliFixture(KEY.toUtf8()) { }

private:
    static Run finish(QProcess &process) { return finish_tolvik_cli(process); }

    static qint64 counter(const QString &record)
    {
        qint64 next = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "counter");
            db.setDatabaseName(record);
            QSqlQuery query(db);
            if (db.open() && query.exec("SELECT next_serial FROM counter") && query.next())
                next = query.value(0).toLongLong();
        }
        QSqlDatabase::removeDatabase("counter");
        return next;
    }

    // Merges the record's log into it and removes the log, as a program whose
    // SQLite merges it on closing leaves a record (tolvik-cli on Windows, the
    // sqlite3 shell): false when a log is left.
    static bool merge_log(const QString &record)
    {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "merger");
            db.setDatabaseName(record);
            if (db.open())
                QSqlQuery(db).exec("PRAGMA wal_checkpoint(TRUNCATE)");
        }
        QSqlDatabase::removeDatabase("merger");
        return QFileInfo(record + "-wal").size() == 0;
    }

    static bool wait_for_line(QProcess &process, const QByteArray &text, QByteArray *seen)
    {
        return wait_for_log_line(process, text, seen);
    }

private Q_SLOTS:
    void init()
    {
        if (!runs_without_root(QTest::currentTestFunction()) && skip_unless_root())
            return;
        QVERIFY(set_up());
    }

    void version_and_help_answer_on_standard_output_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("text");
        QTest::newRow("--version gives the tool's version")
            << QStringList {"--version"} << "tolvik-cli 1.0.2\n";
        QTest::newRow("--help lists the commands")
            << QStringList {"--help"} << "Usage: tolvik-cli COMMAND";
        QTest::newRow("a command's --help lists its options")
            << QStringList {"ident", "--help"} << "--serial-from <RECORD>";
        QTest::newRow("--help names --version") << QStringList {"--help"} << "  --version ";
        QTest::newRow("resolve's --help") << QStringList {"resolve", "--help"} << "--written";
        QTest::newRow("record's --help") << QStringList {"record", "--help"} << "--next-serial";
    }

    void version_and_help_answer_on_standard_output()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, text);
        const Run run = cli(arguments);
        QCOMPARE(run.status, 0);
        QVERIFY2(run.out.contains(text.toUtf8()), run.out.constData());
        // As wide as a terminal: no line past 80 characters (the width to
        // which Qt wraps the options' own descriptions).
        for (const QByteArray &line : run.out.split('\n'))
            QVERIFY2(QString::fromUtf8(line).size() <= 80, line.constData());
    }

    void usage_errors_end_with_status_2_and_the_usage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        const QString port = "/dev/ttyUSB0";
        QTest::newRow("no command") << QStringList {} << "a command is missing";
        QTest::newRow("an unknown command") << QStringList {"flash"} << "Unknown command: flash";
        QTest::newRow("a key on the command line is no option")
            << QStringList {"key", "--port", port, "--key", "secret"} << "Unknown option 'key'";
        QTest::newRow("an option of another command")
            << QStringList {"ports", "--port", port} << "Unknown option 'port'";
        QTest::newRow("a missing port")
            << QStringList {"firmware", "image.cod"} << "--port is missing";
        QTest::newRow("a port option without its value")
            << QStringList {"firmware", "--port"} << "Missing value after '--port'";
        QTest::newRow("a port given twice")
            << QStringList {"firmware", "--port", port, "--port", port, "image.cod"}
            << "--port given more than once";
        QTest::newRow("a firmware update without its file")
            << QStringList {"firmware", "--port", port} << "firmware FILE is missing";
        QTest::newRow("both key sources")
            << QStringList {"key", "--port", port, "--key-file", "k", "--key-stdin"}
            << "give exactly one of --key-file and --key-stdin";
        QTest::newRow("no key source") << QStringList {"key", "--port", port}
                                       << "give exactly one of --key-file and --key-stdin";
        QTest::newRow("an identity write without a serial number")
            << QStringList {"ident", "--port", port, "--key-stdin", "--hw-version", "1.0.0"}
            << "give exactly one of --serial and --serial-from";
        QTest::newRow("an identity write with both serial sources")
            << QStringList {"ident", "--port",   port, "--key-stdin",   "--hw-version",
                            "1.0.0", "--serial", "5",  "--serial-from", "r.sqlite"}
            << "give exactly one of --serial and --serial-from";
        QTest::newRow("an identity write without its hardware version")
            << QStringList {"ident", "--port", port, "--key-stdin", "--serial", "5"}
            << "--hw-version is missing";
        QTest::newRow("two print forms at once")
            << QStringList {"record", "r.sqlite", "--csv", "--json"}
            << "--csv and --json exclude each other";
        QTest::newRow("a record command without its record")
            << QStringList {"record"} << "record RECORD is missing";
        // The password is already on show; nothing may connect with it.
        QTest::newRow("a record URI carrying a password")
            << QStringList {"record", "postgresql://bench:s3cret@127.0.0.1:1/line3"}
            << "The record's URI carries a password";
        QTest::newRow("a counter's URI carrying a password as a parameter")
            << QStringList {"ident",
                            "--port",
                            port,
                            "--key-stdin",
                            "--hw-version",
                            "1.0.0",
                            "--serial-from",
                            "postgres://127.0.0.1:1/line3?password=s3cret"}
            << "The record's URI carries a password";
        QTest::newRow("a firmware record's URI carrying a password") << QStringList {
            "firmware", "--port", port, "--record", "postgresql://bench:s3cret@127.0.0.1:1/line3",
            "image.cod"} << "~/.pgpass";
    }

    void usage_errors_end_with_status_2_and_the_usage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const Run run = cli(arguments);
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.startsWith("tolvik-cli: "), run.err.constData());
        QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
        QVERIFY2(run.err.contains("Usage: "), run.err.constData());
        QVERIFY(!run.err.contains("s3cret"));
        QVERIFY(run.out.isEmpty());
    }

    void a_missing_device_library_ends_start_up_as_the_window_does()
    {
        // An installation with the two programs and no device library.
        QTemporaryDir install;
        QVERIFY(QFile::copy(QStringLiteral(TOLVIK_CLI_PATH), install.filePath("tolvik-cli")));
        QVERIFY(QFile::copy(TOLVIK_PATH, install.filePath("tolvik")));
        for (const char *name : {"tolvik-cli", "tolvik"})
            QFile::setPermissions(install.filePath(name), QFile::ReadOwner | QFile::ExeOwner);
        QProcess window;
        window.start(install.filePath("tolvik"), QStringList());
        QVERIFY(window.waitForFinished(30000));
        QProcess command;
        command.start(install.filePath("tolvik-cli"),
                      {"key", "--port", "/dev/ttyUSB0", "--key-file", key_file()});
        QVERIFY(command.waitForFinished(30000));

        QCOMPARE(command.exitCode(), 4);
        QVERIFY(window.exitCode() != 0);
        const auto strip = [](const QByteArray &text) {
            return QString::fromUtf8(text).remove(
                QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} ",
                                   QRegularExpression::MultilineOption));
        };
        const QString expected = strip(window.readAllStandardError());
        QVERIFY(expected.startsWith("INFO - Detected system is Linux\nERROR - "));
        // The same lines, each naming the port of the command.
        QString lines = strip(command.readAllStandardError());
        QCOMPARE(lines.count("INFO - [/dev/ttyUSB0] ") + lines.count("ERROR - [/dev/ttyUSB0] "),
                 expected.count('\n'));
        QCOMPARE(lines.remove("[/dev/ttyUSB0] "), expected);
    }

    void each_command_reaches_the_device_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("a firmware update stores the whole image") << "firmware";
        QTest::newRow("a key write from a file stores the key") << "key-file";
        QTest::newRow("a key write from standard input stores the key") << "key-stdin";
        QTest::newRow("an identity write with a given number stores it") << "ident";
        QTest::newRow("an identity write takes the record's next number") << "ident-counted";
    }

    void each_command_reaches_the_device()
    {
        QFETCH(QString, command);
        LinkedSimulator device;
        QVERIFY(device.start());
        const QString record = make_record(4000000001u);
        QByteArray image(70000, '\0');
        for (int i = 0; i < image.size(); i += 3)
            image[i] = char(i * 7);
        QVERIFY(write_file(path("image.cod"), image));

        const QStringList port {"--port", device.port()};
        QStringList arguments;
        QByteArray input;
        if (command == "firmware") {
            arguments = QStringList {"firmware"} + port
                + QStringList {"--record", record, path("image.cod")};
        } else if (command == "key-file") {
            arguments = QStringList {"key"} + port
                + QStringList {"--key-file", key_file(), "--record", record};
        } else if (command == "key-stdin") {
            arguments =
                QStringList {"key"} + port + QStringList {"--key-stdin", "--record", record};
            input = KEY.toUtf8();
        } else if (command == "ident") {
            arguments = QStringList {"ident"} + port
                + QStringList {"--key-file", key_file(), "--hw-version", "2.10.3",
                               "--serial",   "0042",     "--record",     record};
        } else {
            arguments = QStringList {"ident"} + port
                + QStringList {"--key-stdin", "--hw-version", "2.10.3", "--serial-from", record};
            input = KEY.toUtf8();
        }
        const Run run = cli(arguments, {device.port()}, input);
        QVERIFY2(run.status == 0, run.err.constData());
        QCOMPARE(run.last_line(), QString("INFO - Ok"));

        const QJsonArray written = rows(record);
        QCOMPARE(written.size(), 1);
        const QJsonObject row = written.first().toObject();
        QCOMPARE(row.value("outcome").toString(), QString("written"));
        QCOMPARE(row.value("result_code").toInt(-1), 0);
        QCOMPARE(row.value("port").toString(), device.port());
        if (command == "firmware") {
            QCOMPARE(device.stored("firmware.bin"), image);
            QCOMPARE(row.value("operation").toString(), QString("firmware"));
            QCOMPARE(row.value("firmware_size").toInt(), image.size());
            QCOMPARE(row.value("firmware_sha256").toString().toLatin1(),
                     QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
        } else if (command.startsWith("key")) {
            QCOMPARE(device.stored("key.bin"), KEY.toUtf8());
            QCOMPARE(row.value("operation").toString(), QString("key"));
        } else {
            const quint64 expected = command == "ident" ? 42 : 4000000001u;
            const QJsonObject ident = QJsonDocument::fromJson(device.stored("ident.json")).object();
            QCOMPARE(device.ident_serial(), expected);
            QCOMPARE(ident.value("hardware_version").toString(), QString("2.10.3"));
            QCOMPARE(ident.value("key_hex").toString().toLatin1(), KEY.toUtf8().toHex());
            QCOMPARE(quint64(row.value("serial_number").toDouble()), expected);
            QCOMPARE(run.out, device.port().toUtf8() + ' ' + QByteArray::number(expected) + "\n");
            // A given number below the counter leaves it where it was.
            QCOMPARE(counter(record), qint64(command == "ident" ? 4000000001u : 4000000002u));
        }
    }

    void refused_inputs_end_with_status_3_before_anything_is_sent_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("line");
        // @PORT: the simulator's port; @ABSENT: a port of the right form that
        // is not there; @KEY: a good key file; @DIR: a scratch folder.
        const QStringList key {"--key-file", "@KEY"};
        const QStringList ident_tail {"--hw-version", "1.0.0", "--serial", "7"};
        QTest::newRow("a port of another form")
            << QStringList {"key", "--port", "/dev/ttyAMA0", "--key-file", "@KEY"} << QByteArray()
            << "WARNING - You must specify device URL";
        QTest::newRow("a port that is not present")
            << QStringList {"key", "--port", "@ABSENT", "--key-file", "@KEY"} << QByteArray()
            << "ERROR - Not available port";
        QTest::newRow("an empty firmware file name")
            << QStringList {"firmware", "--port", "@PORT", ""} << QByteArray()
            << "WARNING - You must specify firmware file";
        QTest::newRow("a firmware file that is not there")
            << QStringList {"firmware", "--port", "@PORT", "@DIR/none.cod"} << QByteArray()
            << "ERROR - Cannot read firmware file: No such file or directory";
        QTest::newRow("a firmware file that is a folder")
            << QStringList {"firmware", "--port", "@PORT", "@DIR"} << QByteArray()
            << "ERROR - Cannot read firmware file: file to open is a directory";
        QTest::newRow("a key file that is not there")
            << QStringList {"key", "--port", "@PORT", "--key-file", "@DIR/none.txt"} << QByteArray()
            << "WARNING - Cannot read key file: No such file or directory";
        QTest::newRow("a key file that is empty")
            << QStringList {"key", "--port", "@PORT", "--key-file", "@DIR/empty.txt"}
            << QByteArray() << "WARNING - You must specify key";
        QTest::newRow("a key file that is not UTF-8")
            << QStringList {"key", "--port", "@PORT", "--key-file", "@DIR/latin1.txt"}
            << QByteArray() << "WARNING - Key file is not valid UTF-8";
        QTest::newRow("an empty standard input")
            << QStringList {"key", "--port", "@PORT", "--key-stdin"} << QByteArray()
            << "WARNING - You must specify key";
        QTest::newRow("standard input that is not UTF-8")
            << QStringList {"key", "--port", "@PORT", "--key-stdin"} << QByteArray("\xff\xfe")
            << "WARNING - Key on standard input is not valid UTF-8";
        QTest::newRow("a serial number with a letter")
            << QStringList {"ident",        "--port", "@PORT",    "--key-file", "@KEY",
                            "--hw-version", "1.0.0",  "--serial", "12a"}
            << QByteArray() << "WARNING - You must specify serial number";
        QTest::newRow("a serial number beyond 32 bits")
            << QStringList {"ident",        "--port", "@PORT",    "--key-file", "@KEY",
                            "--hw-version", "1.0.0",  "--serial", "4294967296"}
            << QByteArray() << "WARNING - Serial number must not exceed 4294967295";
        QTest::newRow("a hardware version of two numbers")
            << QStringList {"ident",        "--port", "@PORT",    "--key-file", "@KEY",
                            "--hw-version", "1.2",    "--serial", "7"}
            << QByteArray() << "WARNING - You must specify version";
        QTest::newRow("a record that is not there")
            << QStringList {"ident",        "--port", "@PORT",         "--key-file",      "@KEY",
                            "--hw-version", "1.0.0",  "--serial-from", "@DIR/none.sqlite"}
            << QByteArray()
            << "ERROR - Production record not found: @DIR/none.sqlite (create it with "
               "\"tolvik-cli record @DIR/none.sqlite --next-serial N\")";
        QTest::newRow("a given number that the record has written")
            << QStringList {"ident", "--port",       "@PORT",           "--key-file",
                            "@KEY",  "--hw-version", "1.0.0",           "--serial",
                            "100",   "--record",     "@DIR/used.sqlite"}
            << QByteArray()
            << "ERROR - Serial number 100 is already written or reserved in @DIR/used.sqlite";
        QTest::newRow("a counter wound back into used numbers")
            << QStringList {"record", "@DIR/used.sqlite", "--next-serial", "100"} << QByteArray()
            << "ERROR - Next serial number 100 refused: it is at or below 100, which has "
               "already been handed out";
        QTest::newRow("a counter beyond 32 bits")
            << QStringList {"record", "@DIR/new.sqlite", "--next-serial", "4294967296"}
            << QByteArray() << "WARNING - Serial number must not exceed 4294967295";
        QTest::newRow("a record that is no database")
            << QStringList {"record", "@KEY"} << QByteArray()
            << "ERROR - Not a production record: @KEY (not an SQLite database)";
    }

    void refused_inputs_end_with_status_3_before_anything_is_sent()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(QString, line);
        LinkedSimulator device;
        QVERIFY(device.start());
        QVERIFY(test_files::write_key_file(path("empty.txt"), QByteArray()));
        QVERIFY(test_files::write_key_file(path("latin1.txt"), QByteArray("Schl\xfcssel")));
        const QString used = path("used.sqlite");
        QCOMPARE(cli({"record", used, "--next-serial", "100"}).status, 0);
        {
            LinkedSimulator first;
            QVERIFY(first.start());
            QCOMPARE(cli({"ident", "--port", first.port(), "--key-file", key_file(), "--hw-version",
                          "1.0.0", "--serial-from", used},
                         {first.port()})
                         .status,
                     0);
        }
        const QString absent = QStringLiteral("/dev/ttyUSB1%1").arg(::getpid() % 1000);
        const auto fill = [&](QString text) {
            return text.replace("@PORT", device.port())
                .replace("@ABSENT", absent)
                .replace("@KEY", path("key.txt"))
                .replace("@DIR", _dir->path());
        };
        for (QString &argument : arguments)
            argument = fill(argument);

        const Run run = cli(arguments, {device.port()}, input);
        QCOMPARE(run.status, 3);
        QCOMPARE(run.last_line(), fill(line));
        QVERIFY(device.received_nothing());
        QVERIFY(run.out.isEmpty());
        QCOMPARE(rows(used).size(), 1);
        QCOMPARE(counter(used), qint64(101));
    }

    void the_key_shows_in_no_output_and_nowhere_in_the_record()
    {
        LinkedSimulator accepting;
        LinkedSimulator refusing;
        QVERIFY(accepting.start());
        QVERIFY(refusing.start({"--reject", "ident", "--reject", "key"}));
        const QString record = make_record(10);
        // Holding a connection keeps the write-ahead log in place, so that
        // its bytes are looked at too, not only the main file's.
        QSqlDatabase holder = QSqlDatabase::addDatabase("QSQLITE", "holder");
        holder.setDatabaseName(record);
        QVERIFY(holder.open());
        QSqlQuery hold(holder);
        QVERIFY(hold.exec("SELECT COUNT(*) FROM operations") && hold.next());

        QVector<Run> runs;
        for (LinkedSimulator *device : {&accepting, &refusing}) {
            const QStringList ports {device->port()};
            runs << cli(
                {"key", "--port", device->port(), "--key-file", key_file(), "--record", record},
                ports);
            runs << cli({"ident", "--port", device->port(), "--key-stdin", "--hw-version", "1.0.0",
                         "--serial-from", record},
                        ports, KEY.toUtf8());
            runs << cli({"ident", "--port", device->port(), "--key-stdin", "--hw-version", "1.0",
                         "--serial-from", record},
                        ports, KEY.toUtf8());
        }
        QCOMPARE(runs.at(0).status, 0);
        QCOMPARE(runs.at(1).status, 0);
        QCOMPARE(runs.at(3).status, 1);
        QCOMPARE(runs.at(4).status, 1);
        runs << cli({"record", record}) << cli({"record", record, "--csv"})
             << cli({"record", record, "--json"});
        QCOMPARE(rows(record).size(), 4);

        const QByteArray utf8 = KEY.toUtf8();
        const QByteArray trimmed = KEY.trimmed().toUtf8();
        const QList<QByteArray> traces {
            trimmed,
            QByteArray(reinterpret_cast<const char *>(KEY.trimmed().utf16()),
                       KEY.trimmed().size() * 2),
            utf8.toHex(),
            QCryptographicHash::hash(utf8, QCryptographicHash::Sha256).toHex(),
            QCryptographicHash::hash(utf8, QCryptographicHash::Sha256),
            utf8.toBase64()};
        for (const Run &run : runs)
            for (const QByteArray &trace : traces) {
                QVERIFY2(!run.out.contains(trace), run.out.constData());
                QVERIFY2(!run.err.contains(trace), run.err.constData());
            }
        const QStringList files = QDir(_dir->path()).entryList({"record-*"}, QDir::Files);
        QVERIFY2(files.contains(QFileInfo(record).fileName() + "-wal"),
                 qPrintable(files.join(' ')));
        for (const QString &file : files) {
            const QByteArray bytes = test_files::read_file(_dir->filePath(file));
            for (const QByteArray &trace : traces)
                QVERIFY2(!bytes.contains(trace), qPrintable(file));
        }
        hold.finish();
        holder.close();
        holder = QSqlDatabase();
        QSqlDatabase::removeDatabase("holder");
    }

    void eight_benches_at_once_never_share_a_number_data()
    {
        QTest::addColumn<QList<int>>("refusing");
        QTest::addColumn<bool>("merged");
        QTest::newRow("eight devices that accept get eight consecutive numbers")
            << QList<int> {} << false;
        QTest::newRow("with three devices refusing, no number reaches two devices")
            << QList<int> {1, 4, 6} << false;
        // The first benches read the main file alone, while the others write the log.
        QTest::newRow("on a record whose log was merged and removed, none is refused")
            << QList<int> {} << true;
    }

    void eight_benches_at_once_never_share_a_number()
    {
        QFETCH(QList<int>, refusing);
        QFETCH(bool, merged);
        constexpr int BENCHES = 8;
        constexpr quint64 FIRST = 5000;
        std::vector<std::unique_ptr<LinkedSimulator>> devices;
        QStringList ports;
        for (int i = 0; i < BENCHES; ++i) {
            devices.push_back(std::make_unique<LinkedSimulator>());
            QVERIFY(devices.back()->start(refusing.contains(i) ? QStringList {"--reject", "ident"}
                                                               : QStringList {}));
            ports << devices.back()->port();
        }
        const QString record = make_record(FIRST);
        if (merged)
            QVERIFY(merge_log(record));
        const QString key = key_file();
        std::vector<std::unique_ptr<QProcess>> processes;
        processes.reserve(BENCHES);
        for (int i = 0; i < BENCHES; ++i)
            processes.push_back(start_cli({"ident", "--port", ports.at(i), "--key-file", key,
                                           "--hw-version", "3.1.4", "--serial-from", record},
                                          ports));
        QSet<quint64> reached;
        for (int i = 0; i < BENCHES; ++i) {
            const Run run = finish(*processes.at(size_t(i)));
            // Mixed in one stream, each bench's lines are still told apart.
            QVERIFY(every_log_line_names(run.err, ports.at(i)));
            const bool refuses = refusing.contains(i);
            QVERIFY2(run.status == (refuses ? 1 : 0), run.err.constData());
            if (refuses) {
                QVERIFY(!devices.at(size_t(i))->has_stored("ident.json"));
                continue;
            }
            const quint64 serial = devices.at(size_t(i))->ident_serial();
            QCOMPARE(run.out, ports.at(i).toUtf8() + ' ' + QByteArray::number(serial) + "\n");
            QVERIFY2(!reached.contains(serial), "a number reached two devices");
            reached.insert(serial);
        }

        const QJsonArray all = rows(record);
        QCOMPARE(all.size(), BENCHES);
        QSet<quint64> numbers;
        int written = 0;
        for (const QJsonValue &value : all) {
            const QJsonObject row = value.toObject();
            const quint64 serial = quint64(row.value("serial_number").toDouble());
            numbers.insert(serial);
            const bool ok = row.value("outcome").toString() == "written";
            written += ok ? 1 : 0;
            QCOMPARE(ok, reached.contains(serial));
            if (!ok)
                QCOMPARE(row.value("outcome").toString(), QString("failed"));
        }
        QCOMPARE(written, BENCHES - refusing.size());
        QCOMPARE(numbers.size(), BENCHES);
        for (quint64 n = FIRST; n < FIRST + BENCHES; ++n)
            QVERIFY(numbers.contains(n));
        QCOMPARE(counter(record), qint64(FIRST + BENCHES));
    }

    void ctrl_c_during_a_device_call_finishes_and_records_it_then_ends_with_130()
    {
        // Slow enough for the signal to land inside the call, well inside the
        // library's two seconds for an answer.
        LinkedSimulator device;
        QVERIFY(device.start({"--delay-ms", "1000"}));
        const QString record = make_record(77);
        auto process = start_cli({"ident", "--port", device.port(), "--key-file", key_file(),
                                  "--hw-version", "1.0.0", "--serial-from", record},
                                 {device.port()});
        QByteArray err;
        QVERIFY(wait_for_line(*process, "Please wait...", &err));
        ::kill(pid_t(process->processId()), SIGINT);
        const Run run = finish(*process);
        err += run.err;
        QCOMPARE(run.status, 130);
        const QByteArray ok = "INFO - [" + device.port().toUtf8() + "] Ok";
        QVERIFY2(err.contains(ok), err.constData());
        QVERIFY(err.indexOf("Interrupted") < err.indexOf(ok));
        // The device has the number: the script is told it all the same.
        QCOMPARE(run.out, device.port().toUtf8() + " 77\n");
        QCOMPARE(device.ident_serial(), quint64(77));
        const QJsonObject row = rows(record).first().toObject();
        QCOMPARE(row.value("outcome").toString(), QString("written"));
    }

    void an_outcome_that_cannot_be_recorded_ends_with_status_5()
    {
        LinkedSimulator device;
        QVERIFY(device.start({"--delay-ms", "1000"}));
        const QString record = make_record(40);
        auto process = start_cli({"ident", "--port", device.port(), "--key-file", key_file(),
                                  "--hw-version", "1.0.0", "--serial-from", record},
                                 {device.port()});
        QByteArray err;
        QVERIFY(wait_for_line(*process, "Please wait...", &err));
        // While the device works, someone else settles the row.
        {
            QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "meddler");
            other.setDatabaseName(record);
            QVERIFY(other.open());
            QSqlQuery query(other);
            QVERIFY(query.exec("UPDATE operations SET outcome = 'failed'"));
        }
        QSqlDatabase::removeDatabase("meddler");
        const Run run = finish(*process);
        QCOMPARE(run.status, 5);
        QCOMPARE(run.last_line(),
                 QString("ERROR - Production record: row 1 is no longer reserved"));
        QVERIFY((err + run.err).contains("INFO - [" + device.port().toUtf8() + "] Ok"));
        QVERIFY(run.out.isEmpty());
    }

    void a_firmware_file_replaced_while_the_record_is_waited_for_changes_nothing_sent()
    {
        LinkedSimulator device;
        QVERIFY(device.start());
        const QString record = make_record(1);
        QByteArray image(65536, '\0');
        for (int i = 0; i < image.size(); ++i)
            image[i] = char(i * 5);
        QVERIFY(write_file(path("image.cod"), image));
        // Another bench holds the record's write lock: tolvik-cli waits for it
        // after it has looked at the file, and the file is replaced meanwhile.
        OtherBench other(record);
        QVERIFY(other.holds_lock());
        auto process =
            start_cli({"firmware", "--port", device.port(), "--record", record, path("image.cod")},
                      {device.port()});
        QByteArray err;
        QVERIFY(wait_for_line(*process, "Reserving a row in the production record", &err));
        QVERIFY(write_file(path("image.cod"), QByteArray(70000, 'R')));
        QVERIFY(other.release_lock());

        const Run run = finish(*process);
        QCOMPARE(run.status, 0);
        const QByteArray sent = device.stored("firmware.bin");
        QCOMPARE(sent, image);
        const QJsonObject row = rows(record).first().toObject();
        QCOMPARE(row.value("firmware_size").toInt(), sent.size());
        QCOMPARE(row.value("firmware_sha256").toString().toLatin1(),
                 QCryptographicHash::hash(sent, QCryptographicHash::Sha256).toHex());
    }

    void ctrl_c_while_waiting_for_the_record_cancels_the_reserved_number()
    {
        LinkedSimulator device;
        QVERIFY(device.start());
        const QString record = make_record(900);
        // Another bench holds the record's write lock: tolvik-cli waits for it.
        OtherBench other(record);
        QVERIFY(other.holds_lock());
        auto process = start_cli({"ident", "--port", device.port(), "--key-file", key_file(),
                                  "--hw-version", "1.0.0", "--serial-from", record},
                                 {device.port()});
        QByteArray err;
        // Logged once the command is inside its device work, just before it
        // asks for the lock.
        QVERIFY(wait_for_line(*process, "Reserving a row in the production record", &err));
        ::kill(pid_t(process->processId()), SIGINT);
        QVERIFY(wait_for_line(*process, "Interrupted", &err));
        QVERIFY(other.release_lock());

        const Run run = finish(*process);
        QCOMPARE(run.status, 130);
        QVERIFY(device.received_nothing());
        const QJsonObject row = rows(record).first().toObject();
        QCOMPARE(row.value("serial_number").toInt(), 900);
        QCOMPARE(row.value("outcome").toString(), QString("cancelled"));
        QVERIFY(row.value("result_code").isNull());
        QCOMPARE(counter(record), qint64(901));
    }

    void ctrl_c_before_any_device_work_ends_at_once()
    {
        LinkedSimulator device;
        QVERIFY(device.start());
        // Waiting for a key on standard input that never comes.
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LD_PRELOAD", TOLVIK_DEMO_PORTS_PATH);
        environment.insert("TOLVIK_DEMO_PORTS", device.port());
        process->setProcessEnvironment(environment);
        process->start(QStringLiteral(TOLVIK_CLI_PATH),
                       {"key", "--port", device.port(), "--key-stdin"});
        QVERIFY(process->waitForStarted());
        QByteArray err;
        QVERIFY(wait_for_line(*process, "Detected system is Linux", &err));
        ::kill(pid_t(process->processId()), SIGINT);
        QVERIFY(process->waitForFinished(10000));
        QCOMPARE(process->exitCode(), 130);
        QVERIFY(device.received_nothing());
    }

    void a_crash_during_a_device_call_leaves_a_reserved_row_and_its_number_unused()
    {
        LinkedSimulator slow;
        QVERIFY(slow.start({"--delay-ms", "5000"}));
        const QString record = make_record(300);
        auto process = start_cli({"ident", "--port", slow.port(), "--key-file", key_file(),
                                  "--hw-version", "1.0.0", "--serial-from", record},
                                 {slow.port()});
        QByteArray err;
        QVERIFY(wait_for_line(*process, "Please wait...", &err));
        process->kill();
        process->waitForFinished();
        QJsonObject row = rows(record).first().toObject();
        QCOMPARE(row.value("outcome").toString(), QString("reserved"));
        QCOMPARE(row.value("serial_number").toInt(), 300);
        QVERIFY(row.value("finished_utc").isNull());

        LinkedSimulator next;
        QVERIFY(next.start());
        QCOMPARE(cli({"ident", "--port", next.port(), "--key-file", key_file(), "--hw-version",
                      "1.0.0", "--serial-from", record},
                     {next.port()})
                     .status,
                 0);
        QCOMPARE(next.ident_serial(), quint64(301));
    }

    void ports_lists_each_port_with_what_is_known_of_it()
    {
        LinkedSimulator device;
        QVERIFY(device.start());
        const Run json = cli({"ports", "--json"}, {device.port()});
        QCOMPARE(json.status, 0);
        QJsonObject entry;
        for (const auto &value : QJsonDocument::fromJson(json.out).array())
            if (value.toObject().value("port").toString() == device.port())
                entry = value.toObject();
        QCOMPARE(entry.value("description").toString(),
                 QString("tolvik-devsim (simulated device)"));
        QCOMPARE(entry.value("read_write").toBool(), true);
        for (const char *name : {"manufacturer", "serial_number", "vendor_id", "product_id"})
            QVERIFY2(entry.contains(name), name);
        const Run table = cli({"ports"}, {device.port()});
        QCOMPARE(table.status, 0);
        QVERIFY(table.out.startsWith("PORT"));
        QVERIFY(table.out.contains(device.port().toUtf8()));
    }

    void the_record_prints_as_csv_a_spreadsheet_reads()
    {
        LinkedSimulator device;
        QVERIFY(device.start());
        const QString record = make_record(1);
        QCOMPARE(cli({"ident", "--port", device.port(), "--key-file", key_file(), "--hw-version",
                      "1.0.0", "--serial-from", record},
                     {device.port()})
                     .status,
                 0);
        const Run csv = cli({"record", record, "--csv"});
        QCOMPARE(csv.status, 0);
        const QList<QByteArray> lines = csv.out.split('\n');
        QCOMPARE(lines.size(), 3); // header, one row, and the empty rest
        QVERIFY(lines.at(0).startsWith("id,started_utc,finished_utc,bench,port,operation"));
        QVERIFY(lines.at(0).endsWith("\r"));
        QVERIFY(lines.at(1).contains(",ident,1,1.0.0,,,0,written,,,,\r"));
        QCOMPARE(csv.last_line(), QString("INFO - Next serial number: 2"));
    }
};

QTEST_GUILESS_MAIN(TestTolvikCli)
#include "tst_tolvik_cli.moc"

/*
 * Checks how a station file's text becomes a job with its sockets, which problems are reported for
 * a bad one, and how a socket's port name is resolved. Most cases parse text in memory and pass
 * the folder and the system's name, so that Linux and Windows port rules are both tested on either
 * system. The cases that go through a real file get the running system's rules and therefore need
 * port names native to it. Tables come from the methods ending in _data, which Qt Test runs before
 * the test of the same name. The job text comes first and the socket sections are appended to it,
 * so a line added between them still belongs to the job.
 */
#include "stable_name.h"
#include "station/station_file.h"
#include "station/station_port.h"
#include "test_files.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Has the accepted form, 64 lower-case hex digits. The refusal rows find it in the text of
// firmware_job() and put a bad digest in its place, so it has to stand there literally.
const QByteArray DIGEST = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Ends with a newline and inside the [job] section, so a caller can append another key of the job
// or go straight on with a socket section.
QByteArray firmware_job()
{
    return "[job]\noperation=firmware\nfirmware=fw.cod\nfirmware_sha256=" + DIGEST
        + "\nrecord=line3.sqlite\n";
}

// The first socket leaves start_on_plug out, which tests its default; the second has a stable name
// for its port, which parsing accepts without the link being there.
const QByteArray SOCKETS = "[socket A1]\nport=/dev/ttyUSB0\n"
                           "[socket A2]\nport=/dev/serial/by-path/pci-0:1.1-port0\n"
                           "start_on_plug=true\n";

// The same sockets as this system names its ports, for a file read with the
// running system's rules.
QByteArray native_sockets()
{
#ifdef Q_OS_WIN
    return "[socket A1]\nport=COM3\n[socket A2]\nport=COM4\nstart_on_plug=true\n";
#else
    return SOCKETS;
#endif
}

// An absolute folder on the running system: "/srv", or "C:/srv" on Windows,
// where a path without a drive is not one.
QString native_path(QString path)
{
#ifdef Q_OS_WIN
    // Replaces every occurrence, so it takes a whole file's text as well as one path:
    // key_file=/srv/key.txt becomes key_file=C:/srv/key.txt. Text without /srv, such as a server's
    // URI, comes back unchanged.
    path.replace(QLatin1String("/srv"), QLatin1String("C:/srv"));
#endif
    return path;
}

} // namespace

class TestStationFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reads_a_job_with_its_sockets_in_order()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath("line3.station");
        QVERIFY(test_files::write_file(path, firmware_job() + native_sockets()));

        Problem problem;
        // Neither fw.cod nor line3.sqlite exists in the folder: reading the station file succeeds
        // without them, so it does not depend on the image or the record being there.
        const std::optional<StationFile> station = read_station_file(path, &problem);
        QVERIFY2(station, qPrintable(problem.message));
        QCOMPARE(station->job.operation, DeviceOperation::FirmwareUpdate);
        // Relative paths are the station file's folder's, so that the file
        // means the same job wherever the station is started from.
        QCOMPARE(station->job.firmware, QDir(folder.path()).filePath("fw.cod"));
        QCOMPARE(station->job.record, QDir(folder.path()).filePath("line3.sqlite"));
        QCOMPARE(station->job.firmware_sha256, QString::fromLatin1(DIGEST));
        QVERIFY(station->job.key_file.isEmpty());
        QCOMPARE(station->sockets.size(), 2);
        QCOMPARE(station->sockets.at(0).label, QStringLiteral("A1"));
        QCOMPARE(station->sockets.at(0).port,
                 QString::fromLatin1(native_sockets()).section('\n', 1, 1).mid(5));
        QVERIFY(!station->sockets.at(0).start_on_plug);
        QCOMPARE(station->sockets.at(1).label, QStringLiteral("A2"));
        QVERIFY(station->sockets.at(1).start_on_plug);
    }

    void reads_each_operation_data()
    {
        QTest::addColumn<QByteArray>("job");
        // An int column needs no metatype for DeviceOperation; the test casts the parsed value the
        // same way before comparing.
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("key_file");
        QTest::addColumn<QString>("hardware_version");
        QTest::addColumn<QString>("record");

        QTest::newRow("a key write takes a key file")
            << QByteArray("[job]\noperation=key\nkey_file=/srv/key.txt\nrecord=/srv/r.sqlite\n")
            << int(DeviceOperation::KeyWrite) << "/srv/key.txt"
            << ""
            << "/srv/r.sqlite";
        QTest::newRow("an identity write takes a key file and a hardware version")
            << QByteArray("[job]\noperation=ident\nkey_file=/srv/key.txt\n"
                          "hardware_version=1.0.3\nrecord=/srv/r.sqlite\n")
            << int(DeviceOperation::IdentityWrite) << "/srv/key.txt"
            << "1.0.3"
            << "/srv/r.sqlite";
        // A URI must not be taken for a relative path, which would put the station file's folder
        // in front of it.
        QTest::newRow("a server's URI stays as written")
            << QByteArray("[job]\noperation=key\nkey_file=/srv/key.txt\n"
                          "record=postgresql://bench@db.example/line3?sslmode=verify-full\n")
            << int(DeviceOperation::KeyWrite) << "/srv/key.txt"
            << ""
            << "postgresql://bench@db.example/line3?sslmode=verify-full";
        // A semicolon or hash sign starts a comment only at the start of a line; inside a value
        // both are kept, as in /srv/a;b#c.txt. A colon separates key and value as well as an
        // equals sign does, and blanks around either are dropped.
        QTest::newRow("keys in any letter case, blanks and comment lines")
            << QByteArray("; the line-3 bench\n[job]\n  OPERATION = key\n# key of the batch\n"
                          "Key_File = /srv/a;b#c.txt\nrecord: /srv/r.sqlite\n")
            << int(DeviceOperation::KeyWrite) << "/srv/a;b#c.txt"
            << ""
            << "/srv/r.sqlite";
    }

    void reads_each_operation()
    {
        QFETCH(QByteArray, job);
        QFETCH(int, operation);
        QFETCH(QString, key_file);
        QFETCH(QString, hardware_version);
        QFETCH(QString, record);

        QStringList problems;
        // Ports follow the system named in the argument, so SOCKETS can keep its Linux names
        // everywhere. Whether a path is absolute depends on the running system, so the text, the
        // folder and the expected paths all go through native_path().
        const std::optional<StationFile> station = parse_station_file(
            native_path(QString::fromUtf8(job + SOCKETS)), native_path("/srv"), "linux", &problems);
        QVERIFY2(station, qPrintable(problems.join('\n')));
        QCOMPARE(int(station->job.operation), operation);
        QCOMPARE(station->job.key_file, native_path(key_file));
        QCOMPARE(station->job.hardware_version, hardware_version);
        QCOMPARE(station->job.record, native_path(record));
        QVERIFY(station->job.firmware.isEmpty());
        QVERIFY(station->job.firmware_sha256.isEmpty());
    }

    void refuses_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("problem");

        const QByteArray firmware = firmware_job();
        const QByteArray key = "[job]\noperation=key\nkey_file=k.txt\nrecord=r.sqlite\n";
        const QByteArray ident = "[job]\noperation=ident\nkey_file=k.txt\nrecord=r.sqlite\n";

        QTest::newRow("no job") << SOCKETS << "linux"
                                << "no [job] section";
        QTest::newRow("no socket") << firmware << "linux"
                                   << "no [socket LABEL] section: the station has no socket";
        QTest::newRow("no operation") << QByteArray("[job]\nrecord=r.sqlite\n") + SOCKETS << "linux"
                                      << "[job] operation: missing; give firmware, key or ident";
        // The value runs to the end of the line, semicolon included. Were the rest cut off as a
        // comment, the operation would read as a valid "ident".
        QTest::newRow("an unknown operation")
            << QByteArray("[job]\noperation=ident ; firmware | key | ident\nrecord=r\n") + SOCKETS
            << "linux"
            << "[job] operation: \"ident ; firmware | key | ident\" is no operation; give "
               "firmware, key or ident";
        QTest::newRow("no record")
            << QByteArray("[job]\noperation=key\nkey_file=k.txt\n") + SOCKETS << "linux"
            << "[job] record: missing";
        QTest::newRow("a firmware job without its image")
            << QByteArray("[job]\noperation=firmware\nfirmware_sha256=") + DIGEST + "\nrecord=r\n"
                + SOCKETS
            << "linux"
            << "[job] firmware: missing";
        QTest::newRow("a firmware job without its digest")
            << QByteArray("[job]\noperation=firmware\nfirmware=fw.cod\nrecord=r\n") + SOCKETS
            << "linux"
            << "[job] firmware_sha256: missing";
        // QByteArray::replace() changes the array it is called on, so the digest is swapped in a
        // copy and the other rows keep the good text.
        QTest::newRow("a digest in capitals")
            << QByteArray(firmware).replace(DIGEST, DIGEST.toUpper()) + SOCKETS << "linux"
            << "[job] firmware_sha256: not a SHA-256 digest; give its 64 lower-case hex digits "
               "as sha256sum prints them";
        QTest::newRow("a digest one digit short")
            << QByteArray(firmware).replace(DIGEST, DIGEST.left(63)) + SOCKETS << "linux"
            << "[job] firmware_sha256: not a SHA-256 digest; give its 64 lower-case hex digits "
               "as sha256sum prints them";
        // This digest has the right form and passes the check the two rows above fail, so it needs
        // a refusal of its own.
        QTest::newRow("the digest of an empty image")
            << QByteArray(firmware).replace(DIGEST, EMPTY_SHA256) + SOCKETS << "linux"
            << "[job] firmware_sha256: the digest of an empty image; a station job writes no "
               "empty image";
        QTest::newRow("a key job without its key file")
            << QByteArray("[job]\noperation=key\nrecord=r\n") + SOCKETS << "linux"
            << "[job] key_file: missing";
        QTest::newRow("an identity write without its hardware version")
            << ident + SOCKETS << "linux"
            << "[job] hardware_version: missing";
        // Two groups are too few, whereas 1.0.3 with three is accepted above. The key is added
        // before SOCKETS; after it, the line would belong to socket A2.
        QTest::newRow("a hardware version of two groups")
            << ident + "hardware_version=1.0\n" + SOCKETS << "linux"
            << "[job] hardware_version: You must specify version";
        QTest::newRow("a key file given to a firmware job")
            << firmware + "key_file=k.txt\n" + SOCKETS << "linux"
            << "[job] key_file: a firmware job takes none";
        QTest::newRow("a misspelt key") << key + "harware_version=1.0.3\n" + SOCKETS << "linux"
                                        << "[job] harware_version: unknown key";
        QTest::newRow("a password in the record's URI")
            << QByteArray("[job]\noperation=key\nkey_file=k\n"
                          "record=postgresql://bench:secret@db/line3\n")
                + SOCKETS
            << "linux"
            << "[job] record: The record's URI carries a password: a command line is visible "
               "to every user of this computer and stays in shell histories. Leave it out of "
               "the URI and give it as libpq takes it: a password file (~/.pgpass, or the file "
               "PGPASSFILE names), a service file (service=NAME, PGSERVICEFILE), or peer "
               "authentication on the server's Unix socket";
        QTest::newRow("an unknown section")
            << key + "[sockets]\nport=/dev/ttyUSB0\n" + SOCKETS << "linux"
            << "[sockets]: unknown section; a station file has "
               "[job] and [socket LABEL] sections";
        QTest::newRow("a socket without label")
            << key + "[socket]\nport=/dev/ttyUSB0\n"
            << "linux"
            << "[socket]: no label; name the socket as on the fixture, [socket A1]";
        // One character over the limit of 32.
        QTest::newRow("a label too long")
            << key + "[socket " + QByteArray(33, 'A') + "]\nport=/dev/ttyUSB0\n"
            << "linux"
            << "[socket " + QString(33, 'A') + "]: the label is longer than 32 characters";
        // As section names the two differ, so this is not the "section opened twice" of the last
        // row. The labels are compared without regard to letter case, and the later socket gets
        // the problem.
        QTest::newRow("a label twice, in other letter case")
            << key + "[socket A1]\nport=/dev/ttyUSB0\n[socket a1]\nport=/dev/ttyUSB1\n"
            << "linux"
            << "[socket a1]: the label a1 is given to two sockets";
        QTest::newRow("a socket without port") << key + "[socket A1]\nstart_on_plug=true\n"
                                               << "linux"
                                               << "[socket A1] port: missing";
        QTest::newRow("a port twice")
            << key + "[socket A1]\nport=/dev/ttyUSB0\n[socket A2]\nport=/dev/ttyUSB0\n"
            << "linux"
            << "[socket A2] port: /dev/ttyUSB0 is also the port of [socket A1]";
        QTest::newRow("a port twice on Windows")
            << key + "[socket A1]\nport=COM3\n[socket A2]\nport=COM3\n"
            << "windows"
            << "[socket A2] port: COM3 is also the port of [socket A1]";
        QTest::newRow("a port that is no serial port")
            << key + "[socket A1]\nport=/dev/sda\n"
            << "linux"
            << "[socket A1] port: \"/dev/sda\" is neither a serial port name nor a stable name "
               "under /dev/serial/by-path/ or /dev/serial/by-id/";
        // The beginning is that of a stable name, so checking the prefix alone would let it pass;
        // the two steps up lead from /dev/serial/by-id to /dev, and the path ends at /dev/sda.
        QTest::newRow("a stable name that climbs out of its folder")
            << key + "[socket A1]\nport=/dev/serial/by-id/../../sda\n"
            << "linux"
            << "[socket A1] port: \"/dev/serial/by-id/../../sda\" is neither a serial port name "
               "nor a stable name under /dev/serial/by-path/ or /dev/serial/by-id/";
        QTest::newRow("a stable name on Windows")
            << key + "[socket A1]\nport=/dev/serial/by-id/usb-x\n"
            << "windows"
            << "[socket A1] port: \"/dev/serial/by-id/usb-x\" is neither a serial port name "
               "nor a stable name under /dev/serial/by-path/ or /dev/serial/by-id/";
        QTest::newRow("start on plug neither true nor false")
            << key + "[socket A1]\nport=/dev/ttyUSB0\nstart_on_plug=yes please\n"
            << "linux"
            << "[socket A1] start_on_plug: give true or false";
        QTest::newRow("a key given twice") << key + "record=other.sqlite\n" + SOCKETS << "linux"
                                           << "line 5: key given twice in one section";
        QTest::newRow("a socket opened twice")
            << key + "[socket A1]\nport=/dev/ttyUSB0\n[socket A1]\nport=/dev/ttyUSB1\n"
            << "linux"
            << "line 7: section opened twice";
    }

    void refuses()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, system);
        QFETCH(QString, problem);

        QStringList problems;
        QVERIFY(!parse_station_file(QString::fromUtf8(text), "/srv", system, &problems));
        // Looks for the row's problem among those listed and leaves room for others, as one
        // mistake may bring a second problem with it. The next test compares a whole list.
        QVERIFY2(problems.contains(problem), qPrintable(problems.join('\n')));
    }

    void lists_every_problem_at_once()
    {
        QStringList problems;
        QVERIFY(!parse_station_file("[job]\noperation=ident\nrecord=r\n[socket A1]\nport=x\n",
                                    "/srv", "linux", &problems));
        // Compares the order too: the job's problems come before the sockets'. A parser that gave
        // up at the first problem would list only the missing key file.
        QCOMPARE(problems,
                 QStringList({"[job] key_file: missing", "[job] hardware_version: missing",
                              "[socket A1] port: \"x\" is neither a serial port name nor a "
                              "stable name under /dev/serial/by-path/ or /dev/serial/by-id/"}));
    }

    void refuses_a_file_it_cannot_read_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("problem");

        // The byte 0xFF occurs nowhere in valid UTF-8.
        QTest::newRow("not UTF-8")
            << QByteArray("[job]\noperation=key\xff\n") << "the file is not valid UTF-8";
        // One byte over the limit, 1048577 in all. The text is a single comment line of valid
        // UTF-8, so the size is what this message is about.
        QTest::newRow("too large") << QByteArray(int(MAX_STATION_FILE_SIZE) + 1, ';')
                                   << "the file is larger than 1048576 bytes";
    }

    void refuses_a_file_it_cannot_read()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, problem);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath("line3.station");
        QVERIFY(test_files::write_file(path, bytes));
        Problem why;
        QVERIFY(!read_station_file(path, &why));
        QCOMPARE(why.message,
                 QStringLiteral("Cannot read station file %1: %2")
                     .arg(QDir::toNativeSeparators(path), problem));
        // A file whose bytes cannot be taken as text is a FileError; one that was read but breaks
        // the rules is Malformed, as the next test checks.
        QCOMPARE(why.kind, Problem::Kind::FileError);
    }

    void names_the_file_in_its_problem()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath("line3.station");
        QVERIFY(test_files::write_file(path, "[job]\noperation=key\nkey_file=k\nrecord=r\n"));
        Problem why;
        QVERIFY(!read_station_file(path, &why));
        QCOMPARE(why.message,
                 QStringLiteral("Station file %1: no [socket LABEL] section: the station has no "
                                "socket")
                     .arg(QDir::toNativeSeparators(path)));
        QCOMPARE(why.kind, Problem::Kind::Malformed);

        const QString none = folder.filePath("none");
        // Uses the same Problem again, so the call has to replace the message left by the one
        // before.
        QVERIFY(!read_station_file(none, &why));
        QCOMPARE(why.message,
                 QStringLiteral("Cannot read station file %1: %2")
                     .arg(QDir::toNativeSeparators(none), test_files::missing_file_reason()));
    }

    // Each target is where the stable name's link leads; the row without one gets a link to a file
    // that does not exist. %1 stands for the link's own path, which is known only once the test
    // has made its name. A row without a problem expects the port.
    void resolves_stable_names_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("problem");

        QTest::newRow("a link to a port name gives that port") << "/dev/ttyUSB7"
                                                               << "";
        QTest::newRow("a link to a port that is gone") << ""
                                                       << "Port %1 is not present";
        QTest::newRow("a link to something else")
            << "/dev/null"
            << "Port %1 leads to /dev/null, which is no serial port";
    }

    void resolves_stable_names()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows has no stable names for its ports");
#else
        QFETCH(QString, target);
        QFETCH(QString, problem);

        // The rules in full need a link under /dev/serial; the resolution
        // itself is one step of any link, tested here on a port name the
        // test makes: a link to a link to a real file.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The temporary folder's unique name goes into the link's name, so runs side by side do
        // not meet under /dev/serial.
        StableName name("tolvik-test-" + QFileInfo(folder.path()).fileName());
        const QString stable = name.path();
        // Tries out a link first, so that a run without the rights is skipped and not failed.
        if (!name.make_folders() || !QFile::link("/dev/null", stable + "-probe"))
            QSKIP("cannot make links under /dev/serial/by-id (needs root)");
        QFile::remove(stable + "-probe");

        // A real /dev/ttyUSB7 is left alone and used as it is. Only a port name made here is
        // removed again below.
        const bool made_port =
            target == QLatin1String("/dev/ttyUSB7") && !QFileInfo::exists(target);
        if (made_port)
            QVERIFY(QFile::link("/dev/null", target));
        // With a port name made here, the chain is stable name, /dev/ttyUSB7, /dev/null. Resolving
        // must stop after one step: followed to its end, the link would give /dev/null, which is
        // no serial port.
        QVERIFY(QFile::link(target.isEmpty() ? folder.filePath("gone") : target, stable));

        Problem why;
        const std::optional<QString> port = resolve_station_port(stable, "linux", &why);
        // The links go before the checks, because a failed QVERIFY or QCOMPARE returns at once and
        // would leave them behind under /dev.
        QFile::remove(stable);
        if (made_port)
            QFile::remove(target);
        if (problem.isEmpty()) {
            QVERIFY2(port, qPrintable(why.message));
            QCOMPARE(*port, target);
        } else {
            QVERIFY(!port);
            QCOMPARE(why.message, problem.arg(stable));
        }
#endif
    }

    void leaves_a_port_name_as_it_is()
    {
        Problem why;
        // The case makes no such port: a plain port name comes back without a look at whether it
        // is present, under either system's rules.
        QCOMPARE(resolve_station_port("/dev/ttyUSB3", "linux", &why), QString("/dev/ttyUSB3"));
        QCOMPARE(resolve_station_port("COM3", "windows", &why), QString("COM3"));
    }
};

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestStationFile)
#include "tst_station_file.moc"

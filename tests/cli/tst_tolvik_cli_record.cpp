// The production record through tolvik-cli as a whole process, against the
// simulator: every case of the damage table (common/record_damage.h), files
// in the record's place that are no record, a folder the user cannot write,
// and the rows left reserved listed and resolved. Needs root, as the other
// whole-process tests: the simulator's port is a link named /dev/ttyUSB<n>.

#include "cli_process.h"
#include "fifo.h"
#include "record_damage.h"
#include "test_files.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Judges the command-line program from outside, by its exit status, its output, what the device
// received and checksums of the record's files. init() prepares the test folder and key file; a
// test then puts a record, or something else, in place, runs ident, record or resolve on it, and
// looks at what changed. Checksums are a baseline for the commands after them, so they must be
// taken again after any command that may write. One test also plays a second SQLite process
// itself, through a helper class that holds a lock and clears the shared memory while the started
// program waits.
const QByteArray KEY = "whole-process damage key\n";

// The record's shared memory as SQLite leaves it for an instant when a
// process opens a record that no other has open: that process holds the
// shared memory (a read lock on its "DMS" byte) and has cleared it, and
// rebuilds it from the log a moment later. A read-only connection that
// comes in between finds the memory invalid and may not rebuild it. Here
// this process plays that opener, and "rebuilds" by putting the memory's
// header back as it was.
class SharedMemoryBeingRebuilt
{
public:
    explicit SharedMemoryBeingRebuilt(const QString &record)
    {
        // Read and write access are both needed: the read lock and pread() need the first,
        // clearing and rebuilding the header the second.
        _fd = ::open(QFile::encodeName(record + "-shm").constData(), O_RDWR);
        // The lock comes before the clearing. While it is held, SQLite in another process does not
        // find the byte free, so it does not take itself for the first opener and reset the memory
        // on its own.
        struct flock lock = dms(F_RDLCK);
        // A failed open or lock, or a file shorter than the 96 header bytes, leaves _ready false.
        // The test checks is_ready() afterwards, since a constructor cannot return a result.
        if (_fd < 0 || ::fcntl(_fd, F_SETLK, &lock) != 0
            || ::pread(_fd, _header.data(), size_t(_header.size()), 0) != _header.size())
            return;
        // Only the header is cleared. The rest of the shared memory stays as it was, which is why
        // writing these 96 bytes back is enough to make it valid again.
        const QByteArray cleared(_header.size(), '\0');
        _ready = ::pwrite(_fd, cleared.constData(), size_t(cleared.size()), 0) == cleared.size();
    }

    ~SharedMemoryBeingRebuilt()
    {
        // Closing the descriptor also releases the read lock. The header is not written back here;
        // only rebuild() does that.
        if (_fd >= 0)
            ::close(_fd);
    }

    // A copy would close the same descriptor a second time, and closing any descriptor of the file
    // drops the lock.
    SharedMemoryBeingRebuilt(const SharedMemoryBeingRebuilt &) = delete;
    SharedMemoryBeingRebuilt &operator=(const SharedMemoryBeingRebuilt &) = delete;

    bool is_ready() const { return _ready; }

    // Whether process pid has the shared memory open, as every connection to
    // the record holds it.
    bool held_by(qint64 pid) const
    {
        // F_GETLK places no lock; it reports one that would stop a write lock, and another
        // process's read lock does. This process's own read lock never conflicts with itself, so
        // what is reported belongs to another process, and its pid is compared with the one asked
        // about.
        struct flock lock = dms(F_WRLCK);
        return ::fcntl(_fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK && lock.l_pid == pid;
    }

    bool rebuild()
    {
        // Writes the header saved before the clearing, byte for byte. The read lock stays held
        // until the object is destroyed.
        return ::pwrite(_fd, _header.constData(), size_t(_header.size()), 0) == _header.size();
    }

private:
    // The unix VFS's lock bytes: 120 to 127 the log's locks, 128 the one
    // that says the shared memory is held.
    static struct flock dms(short type)
    {
        // The empty braces set every field to zero, so that only the four below need a value. The
        // word struct is needed because flock is also the name of a function.
        struct flock lock
        {
        };
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = 128;
        lock.l_len = 1;
        return lock;
    }

    // Stays -1 until the file is opened, and the destructor closes nothing below zero.
    int _fd = -1;
    bool _ready = false;
    // The memory's header: two copies of 48 bytes, which must agree.
    QByteArray _header = QByteArray(96, '\0');
};

} // namespace

// Qt Test runs init() before each test function and again before each data row, and takes the rows
// from the slot of the same name ending in _data. QObject has to stay the first base class, as moc
// requires.
class TestTolvikCliRecord : public QObject, public CliFixture
{
    Q_OBJECT

public:
    TestTolvikCliRecord() : CliFixture(KEY) { }

private:
    Run ident(LinkedSimulator &device, const QString &record)
    {
        // The serial number is not passed in but taken from the record, so a run that succeeds
        // uses one up. Tests read it back with device.ident_serial().
        return cli({"ident", "--port", device.port(), "--key-file", path("key.txt"), "--hw-version",
                    "1.0.0", "--serial-from", record},
                   {device.port()});
    }

private Q_SLOTS:
    void init()
    {
        // A skip inside a helper returns only from that helper, so init() has to return here by
        // itself.
        if (skip_unless_root())
            return;
        QVERIFY(set_up());
        QVERIFY(test_files::write_key_file(path("key.txt"), KEY));
    }

    void no_number_handed_out_reaches_a_device_again_data()
    {
        QTest::addColumn<int>("index");
        // A row carries only the index, and the test looks the case up again, so cases() must give
        // the same order on both calls.
        const auto cases = record_damage::cases();
        for (int i = 0; i < cases.size(); ++i)
            QTest::newRow(cases.at(i).name) << i;
    }

    void no_number_handed_out_reaches_a_device_again()
    {
        QFETCH(int, index);
        const record_damage::Case damage = record_damage::cases().at(index);
        const QString record = path("record.sqlite");
        QVERIFY(record_damage::make_record(record));
        // The words "unmerged log" in a case's name are what ties it to this check. Renaming such
        // a case in the table would lose the skip.
        if (QByteArray(damage.name).contains("unmerged log")
            && !record_damage::log_kept_unmerged(record))
            QSKIP("every close merges the log here: no unmerged commits to lose");
        QVERIFY(damage.damage(record));
        // The commands get this name, which may differ from record, while sums and contents are
        // still taken of record itself.
        const QString used = record_damage::name_used(damage, record);

        LinkedSimulator device;
        QVERIFY(device.start());
        // Taken after the damage and before the first run, so that it shows what the program
        // changes and not what the damage did.
        QStringList sums = record_damage::file_sums(record);
        const Run run = ident(device, used);
        // An empty refusal marks damage the program must cope with: ident then succeeds and takes
        // exactly the number after the highest handed out, neither repeating nor skipping one.
        if (damage.refusal.isEmpty()) {
            QVERIFY2(run.status == 0, run.err.constData());
            QCOMPARE(device.ident_serial(), record_damage::HIGHEST_HANDED_OUT + 1);
            // A successful ident writes to the record, so the old sums no longer hold.
            sums = record_damage::file_sums(record);
        } else {
            QVERIFY2(run.status == 3, run.err.constData());
            QVERIFY2(run.last_line().contains(damage.refusal), run.err.constData());
            // The refusal has to come before the first byte is sent, not merely before the serial
            // number is written.
            QVERIFY(device.received_nothing());
            QVERIFY(run.out.isEmpty());
            // The refusal tells the user to keep the files as they are: it has.
            QCOMPARE(record_damage::file_sums(record), sums);
        }
        const QStringList contents = record_damage::kept_contents(record);
        // Tries to set the counter to 200, which must be refused whether the ident before it
        // succeeded or not. The contents are compared rather than the file sums, so a refused
        // command may still touch the files as long as it changes nothing kept in them.
        const Run low = cli({"record", used, "--next-serial", "200"});
        QCOMPARE(low.status, 3);
        QCOMPARE(record_damage::kept_contents(record), contents);
        sums = record_damage::file_sums(record);
        // Printing and listing change nothing, whatever they find.
        const Run print = cli({"record", used});
        // Printing has its own flag, because a record that ident refuses may still be readable.
        QCOMPARE(print.status != 0, damage.print_fails);
        QCOMPARE(record_damage::file_sums(record), sums);
        const Run listing = cli({"resolve", used});
        // Listing may work or be refused, depending on the damage. Any other status, such as that
        // of a crash, fails the test.
        QVERIFY(listing.status == 0 || listing.status == 3);
        QCOMPARE(record_damage::file_sums(record), sums);
        // No message may name this option, as it would invite the user to set the counter by hand
        // on a record whose last numbers may be lost.
        for (const Run &each : {run, low, print, listing})
            QVERIFY2(!each.err.contains("--next-serial"), each.err.constData());
    }

    void files_in_the_records_place_get_the_true_reason_data()
    {
        QTest::addColumn<QString>("name");
        // The @ in a line stands for the record's full path, which the test knows only once its
        // folder exists.
        QTest::addColumn<QString>("line");
        QTest::newRow("a FIFO is no record, and nothing waits on it")
            << "fifo"
            << "ERROR - Production record @ is not a regular file";
        QTest::newRow("a folder is no record")
            << "folder"
            << "ERROR - Production record @ is not a regular file";
        QTest::newRow("a device is no record")
            << "/dev/null"
            << "ERROR - Production record @ is not a regular file";
    }

    void files_in_the_records_place_get_the_true_reason()
    {
        QFETCH(QString, name);
        QFETCH(QString, line);
        // Opening a FIFO for reading normally blocks until a writer comes, so a program that
        // simply opened it would hang here.
        QVERIFY(test_files::make_fifo(path("fifo")));
        QVERIFY(QDir(_dir->path()).mkdir("folder"));
        // A name with a leading slash is used as it is, so /dev/null stays /dev/null, while "fifo"
        // becomes a path in the test folder.
        const QString record = name.startsWith('/') ? name : path(name);
        LinkedSimulator device;
        QVERIFY(device.start());
        QElapsedTimer timer;
        timer.start();
        // Both commands have run by the time the loop checks the first of them. They must give the
        // same reason, although one wants a number and the other only prints.
        for (const Run &run : {ident(device, record), cli({"record", record})}) {
            QCOMPARE(run.status, 3);
            QVERIFY2(run.last_line().startsWith(QString(line).replace("@", record)),
                     run.err.constData());
            // Something does exist at that path, so advice to create a record would be wrong.
            QVERIFY(!run.err.contains("create it"));
        }
        QVERIFY(device.received_nothing());
    }

    void a_record_in_a_folder_the_user_cannot_write_says_so()
    {
        // Another user, so that the folder's mode counts (root writes anywhere).
        if (QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("needs setpriv to run tolvik-cli as another user");
        const QString record = path("record.sqlite");
        // The record is made while root can still write everything, before the modes are
        // tightened.
        QCOMPARE(cli({"record", record, "--next-serial", "5"}).status, 0);
        // This is mode 0705: others may list and enter the folder, but can create nothing in it.
        QVERIFY(QFile::setPermissions(_dir->path(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                          | QFileDevice::ExeOther));
        // The files get mode 0604. The loop takes in the log files beside the record too, as a
        // reader may need them as well as the record.
        for (const QString &file : QDir(_dir->path()).entryList(QDir::Files))
            QFile::setPermissions(path(file),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ReadOther);
        // setpriv changes the user and then becomes the program, so the status seen is the
        // program's own. Without --clear-groups the process would keep root's supplementary groups
        // and any access they give.
        const auto as_nobody = [&](const QStringList &arguments) {
            QProcess process;
            process.setWorkingDirectory(_dir->path());
            process.start(
                "setpriv",
                QStringList {"--reuid=65534", "--regid=65534", "--clear-groups", TOLVIK_CLI_PATH}
                    + arguments);
            return finish_tolvik_cli(process);
        };
        // Writing needs the folder, for the log files beside the record.
        const Run run = as_nobody({"record", record, "--next-serial", "6"});
        QCOMPARE(run.status, 3);
        QVERIFY2(run.last_line().contains("its folder " + _dir->path() + " is not writable"),
                 run.err.constData());
        // The trouble is one of permissions, so the file itself must not be blamed.
        QVERIFY(!run.err.contains("Not a production record"));
        // Reading needs nothing written, so it needs no more than to read.
        const Run print = as_nobody({"record", record});
        QVERIFY2(print.status == 0, print.err.constData());
        QVERIFY(print.out.startsWith("id  started_utc"));
    }

    void files_the_user_cannot_write_are_refused_first_and_spend_no_number_data()
    {
        QTest::addColumn<QString>("file"); // the one file changed: "", "-wal", ".high-water"
        QTest::addColumn<int>("mode");
        // True gives the changed file to root. With mode 0644 the user may then still read it,
        // through the bits for others, but not write it.
        QTest::addColumn<bool>("others");
        QTest::addColumn<QString>("message");
        QTest::newRow("a high-water file that may be read but not written")
            << ".high-water" << 0444 << false
            << "cannot be written by this user: @.high-water belongs to nobody and has mode 0444. "
               "The high-water file is not damaged.";
        QTest::newRow("a high-water file that may not be read is not called damaged")
            << ".high-water" << 0200 << false
            << "its high-water file @.high-water cannot be read by this user";
        QTest::newRow("a record of mode 0444")
            << "" << 0444 << false
            << "cannot be written by this user: @ belongs to nobody and has mode 0444. Nothing was "
               "reserved or sent";
        QTest::newRow("a record that belongs to another user")
            << "" << 0644 << true << "cannot be written by this user: @ belongs to root";
        QTest::newRow("a log left read-only by an earlier run")
            << "-wal" << 0444 << false
            << "@-wal belongs to nobody and has mode 0444. A log file left read-only";
    }

    void files_the_user_cannot_write_are_refused_first_and_spend_no_number()
    {
        QFETCH(QString, file);
        QFETCH(int, mode);
        QFETCH(bool, others);
        QFETCH(QString, message);
        if (QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("needs setpriv to run tolvik-cli as another user");
        const QString record = path("record.sqlite");
        QVERIFY(record_damage::make_record(record));
        // One row changes the -wal file, so the record must have been left with its log beside it.
        QVERIFY(QFile::exists(record + "-wal"));
        // Everything the bench's user's own, then the one file as the case says.
        const QByteArray folder = QFile::encodeName(_dir->path());
        // The folder belongs to the user as well, so that its own mode cannot be the reason for
        // the refusal.
        QVERIFY(::chown(folder.constData(), 65534, 65534) == 0);
        for (const QString &name : QDir(_dir->path()).entryList(QDir::Files)) {
            const QByteArray each = QFile::encodeName(path(name));
            QVERIFY(::chown(each.constData(), 65534, 65534) == 0);
            QVERIFY(::chmod(each.constData(), name == "key.txt" ? 0600 : 0644) == 0);
        }
        // An empty file column means the record itself; "-wal" gives record.sqlite-wal.
        const QByteArray changed = QFile::encodeName(record + file);
        QVERIFY(::chmod(changed.constData(), mode_t(mode)) == 0);
        if (others)
            QVERIFY(::chown(changed.constData(), 0, 0) == 0);
        const QStringList sums = record_damage::file_sums(record);

        LinkedSimulator device;
        QVERIFY(device.start());
        // The port open to the bench's user, so that the record is what refuses.
        QVERIFY(::chmod(QFile::encodeName(QFileInfo(device.port()).canonicalFilePath()).constData(),
                        0666)
                == 0);
        // The last argument puts setpriv in front of the program, so that it runs as user 65534
        // while the test and the simulator stay root.
        const std::unique_ptr<QProcess> process =
            start_tolvik_cli({"ident", "--port", device.port(), "--key-file", path("key.txt"),
                              "--hw-version", "1.0.0", "--serial-from", record},
                             {device.port()}, _dir->path(), QByteArray(), QProcessEnvironment(),
                             {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        const Run run = finish_tolvik_cli(*process);
        QVERIFY2(run.status == 3, run.err.constData());
        QVERIFY2(run.last_line().contains(QString(message).replace("@", record)),
                 run.err.constData());
        QVERIFY(device.received_nothing());
        // Nothing reserved, nothing cancelled: not a number spent.
        QCOMPARE(record_damage::file_sums(record), sums);
        // One row for each number from the first to the highest, both included; a first of 5 and a
        // highest of 7 would make 3 rows. One more would mean that the refused run had reserved a
        // number.
        QCOMPARE(record_rows(_dir->path(), record).size(),
                 int(record_damage::HIGHEST_HANDED_OUT - record_damage::FIRST_HANDED_OUT + 1));
    }

    void a_first_look_waits_while_another_process_rebuilds_the_shared_memory_data()
    {
        QTest::addColumn<bool>("bench");
        QTest::newRow("printing the record waits, and changes no file") << false;
        QTest::newRow("a bench waits, and takes the next number") << true;
    }

    void a_first_look_waits_while_another_process_rebuilds_the_shared_memory()
    {
        QFETCH(bool, bench);
        const QString record = path("record.sqlite");
        // The option names the next number to hand out and uses none up, so the bench row below
        // expects 40 itself.
        QCOMPARE(cli({"record", record, "--next-serial", "40"}).status, 0);
        if (QFileInfo(record + "-wal").size() == 0 || !QFile::exists(record + "-shm"))
            QSKIP("every close merges the log here: no shared memory is left to meet");
        const QStringList sums = record_damage::file_sums(record);
        LinkedSimulator device;
        QVERIFY(device.start());

        // Until rebuild(), this process must not open and close the -shm file anywhere else: POSIX
        // drops all of a process's locks on a file when it closes any descriptor of it.
        SharedMemoryBeingRebuilt rebuilding(record);
        QVERIFY(rebuilding.is_ready());
        const std::unique_ptr<QProcess> process = bench
            ? start_cli({"ident", "--port", device.port(), "--key-file", path("key.txt"),
                         "--hw-version", "1.0.0", "--serial-from", record},
                        {device.port()})
            : start_cli({"record", record}, {});
        QElapsedTimer timer;
        timer.start();
        // Looks every 5 ms, and stops when the program holds the shared memory, has ended, or 20
        // seconds have passed. A program that refuses at once therefore fails the next check
        // without the full wait.
        while (!rebuilding.held_by(process->processId()) && process->state() != QProcess::NotRunning
               && timer.elapsed() < 20000)
            process->waitForFinished(5);
        // Once it has met the cleared memory, it waits rather than refuse.
        QVERIFY2(rebuilding.held_by(process->processId()), process->readAllStandardError());
        // Still running 200 ms later, with the header still cleared, means that it is waiting; a
        // refusal would have ended it.
        QVERIFY2(!process->waitForFinished(200), process->readAllStandardError());
        QVERIFY(rebuilding.rebuild());

        const Run run = finish_tolvik_cli(*process);
        QVERIFY2(run.status == 0, run.err.constData());
        // A bench run writes to the record, so only the printing run goes on to the comparison of
        // sums.
        if (bench) {
            QCOMPARE(device.ident_serial(), quint64(40));
            return;
        }
        QVERIFY(run.out.startsWith("id  started_utc"));
        QCOMPARE(record_damage::file_sums(record), sums);
    }

    void the_rows_left_reserved_are_listed_and_resolved_with_who_and_when()
    {
        LinkedSimulator slow;
        // The slow answer leaves five seconds in which to kill the program after it has reserved
        // its row and before it can finish it.
        QVERIFY(slow.start({"--delay-ms", "5000"}));
        const QString record = path("record.sqlite");
        QCOMPARE(cli({"record", record, "--next-serial", "70"}).status, 0);
        auto process =
            start_tolvik_cli({"ident", "--port", slow.port(), "--key-file", path("key.txt"),
                              "--hw-version", "1.0.0", "--serial-from", record},
                             {slow.port()}, _dir->path());
        QByteArray seen;
        QElapsedTimer timer;
        timer.start();
        while (!seen.contains("Please wait...") && timer.elapsed() < 20000) {
            process->waitForReadyRead(100);
            // The output is collected, because the awaited text may arrive split over two reads.
            seen += process->readAllStandardError();
        }
        QVERIFY(seen.contains("Please wait..."));
        process->kill(); // the crash that leaves the row reserved
        // The process must be gone, and its locks on the record with it, before the next command
        // opens the record.
        process->waitForFinished();

        const Run list = cli({"resolve", record});
        QCOMPARE(list.status, 0);
        QVERIFY2(list.out.contains(" reserved"), list.out.constData());
        QVERIFY(list.err.contains("1 row(s) left reserved"));
        QVERIFY(list.err.contains("Row 1: ident"));

        // Exactly one of --written and --failed must be given: neither or both ends with status 2,
        // while a row that is no number ends with status 3.
        QCOMPARE(cli({"resolve", record, "--row", "1"}).status, 2);
        QCOMPARE(cli({"resolve", record, "--row", "1", "--written", "--failed"}).status, 2);
        QCOMPARE(cli({"resolve", record, "--row", "x", "--failed"}).status, 3);
        const Run resolved = cli({"resolve", record, "--row", "1", "--failed"});
        QVERIFY2(resolved.status == 0, resolved.err.constData());
        QVERIFY(resolved.last_line().startsWith("INFO - Row 1 resolved as failed by root on "));
        // A resolution is final. The row is no longer reserved, so a second one is refused even
        // with the other outcome.
        const Run again = cli({"resolve", record, "--row", "1", "--written"});
        QCOMPARE(again.status, 3);
        QVERIFY2(again.last_line().contains("has no reserved row 1"), again.err.constData());

        const QJsonObject row =
            QJsonDocument::fromJson(cli({"record", record, "--json"}).out).array().at(0).toObject();
        QCOMPARE(row.value("outcome").toString(), QString("failed"));
        QCOMPARE(row.value("resolved_user").toString(), QString("root"));
        QVERIFY(!row.value("resolved_host").toString().isEmpty());
        QVERIFY(!row.value("resolved_utc").toString().isEmpty());
        // The killed run never recorded an end, so the time of resolving also becomes the time the
        // row finished.
        QCOMPARE(row.value("finished_utc").toString(), row.value("resolved_utc").toString());
        // A missing key would read as undefined, which is not null, so the field has to be present
        // in the output.
        QVERIFY(row.value("result_code").isNull());
        QCOMPARE(cli({"resolve", record}).err.contains("0 row(s) left reserved"), true);

        // The number stays used: the counter went past it.
        LinkedSimulator next;
        QVERIFY(next.start());
        QCOMPARE(ident(next, record).status, 0);
        // The killed run had taken 70, and resolving it as failed does not give that number back,
        // so the next device gets 71.
        QCOMPARE(next.ident_serial(), quint64(71));
    }
};

// Creates a QCoreApplication without any GUI, so the tests need no display. The moc file is
// included below because the class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestTolvikCliRecord)
#include "tst_tolvik_cli_record.moc"

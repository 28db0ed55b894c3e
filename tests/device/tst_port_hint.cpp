#include "device/device_operations.h"
#include "device/port_access.h"
#include "device/tolviklib.h"

#include "log_capture.h"
#include "orphaned_lock.h"
#include "recording_library.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <memory>

// Skips call QTest::qSkip: QSKIP without its optional argument trips clang's
// -Wpedantic.

namespace {

const QString KEY = QStringLiteral("K3y-Secret-0f-Th3-Dev1ce");

// A pseudo-terminal: a port that exists and that nothing holds.
class Terminal
{
public:
    Terminal()
    {
        char name[256];
        if (openpty(&_master, &_slave, name, nullptr, nullptr) != 0)
            return;
        // Kept from the holder that the test starts, which must hold the port alone.
        fcntl(_master, F_SETFD, FD_CLOEXEC);
        fcntl(_slave, F_SETFD, FD_CLOEXEC);
        _path = QString::fromLocal8Bit(name);
    }
    ~Terminal()
    {
        if (_slave >= 0)
            ::close(_slave);
        if (_master >= 0)
            ::close(_master);
    }
    QString path() const { return _path; }

private:
    int _master = -1;
    int _slave = -1;
    QString _path;
};

// The console's log lines without their time stamps: "LEVEL - message".
QStringList console_entries(const QByteArray &err)
{
    QStringList entries;
    const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} "));
    const QStringList lines = QString::fromUtf8(err).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (stamp.match(line).hasMatch())
            entries << line.mid(24);
    }
    return entries;
}

} // namespace

class TestPortHint : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(_recording.bind(RECORDING_TOLVIKLIB_PATH), qPrintable(_recording.error()));
    }

    void init() { _recording->reset(); }

    void a_failure_without_a_cause_to_tell_adds_nothing();
    void a_success_on_a_held_port_adds_nothing();
    void a_failure_on_a_port_that_another_program_holds_says_which();
    void a_holder_named_with_a_line_break_cannot_forge_a_log_line();
    void a_lock_whose_taker_has_ended_names_the_process_that_keeps_it();
    void a_failure_on_a_port_of_a_group_the_user_is_not_in_says_to_join_it();

private:
    RecordingFixture _recording;
};

void TestPortHint::a_failure_without_a_cause_to_tell_adds_nothing()
{
    Terminal terminal;
    QVERIFY(!terminal.path().isEmpty());
    LogCapture log;
    _recording->set_result(3);
    set_key(QStringLiteral("com://") + terminal.path(), KEY);
    QTRY_COMPARE(log.records.size(), 3);
    QCOMPARE(log.entries().last(), QStringLiteral("ERROR - Fail"));
    QTest::qWait(50);
    QCOMPARE(log.records.size(), 3);
}

// A lock that flock(1) holds while cat waits for input; ends with the input.
class Holder
{
public:
    explicit Holder(const QString &port, const QString &program = QStringLiteral("flock"))
    {
        _process.start(program, {QStringLiteral("-o"), port, QStringLiteral("cat")});
    }
    ~Holder()
    {
        _process.closeWriteChannel();
        if (!_process.waitForFinished(5000))
            _process.kill();
        _process.waitForFinished();
    }
    bool started() { return _process.waitForStarted(); }
    qint64 pid() const { return _process.processId(); }

private:
    QProcess _process;
};

void TestPortHint::a_success_on_a_held_port_adds_nothing()
{
    Terminal terminal;
    Holder holder(terminal.path());
    if (!holder.started()) {
        QTest::qSkip("flock(1) is not installed", __FILE__, __LINE__);
        return;
    }
    LogCapture log;
    _recording->set_result(0);
    set_key(QStringLiteral("com://") + terminal.path(), KEY);
    QTRY_COMPARE(log.records.size(), 3);
    QCOMPARE(log.entries().last(), QStringLiteral("INFO - Ok"));
    QTest::qWait(50);
    QCOMPARE(log.records.size(), 3);
}

void TestPortHint::a_failure_on_a_port_that_another_program_holds_says_which()
{
    Terminal terminal;
    // A program that only has the port open, as the simulator keeps its
    // terminal, is no holder: the lock's owner is named, and it alone.
    QProcess onlooker;
    onlooker.setStandardInputFile(terminal.path());
    onlooker.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(onlooker.waitForStarted());
    Holder holder(terminal.path());
    if (!holder.started()) {
        QTest::qSkip("flock(1) is not installed", __FILE__, __LINE__);
        return;
    }
    // flock(1) takes the lock a moment after it has started.
    QTRY_VERIFY(gather_port_access_facts(terminal.path(), true).held);
    LogCapture log;
    _recording->set_result(1);
    set_key(QStringLiteral("com://") + terminal.path(), KEY);
    QTRY_COMPARE(log.records.size(), 4);
    const QStringList entries = log.entries();
    QCOMPARE(entries.at(2), QStringLiteral("ERROR - Fail"));
    QCOMPARE(entries.at(3),
             QStringLiteral("WARNING - Port %1 is held by another program (flock, process %2); "
                            "close that program and try again")
                 .arg(terminal.path())
                 .arg(holder.pid()));
    QVERIFY(!entries.join('\n').contains(KEY));
    onlooker.kill();
    onlooker.waitForFinished();
}

void TestPortHint::a_holder_named_with_a_line_break_cannot_forge_a_log_line()
{
    // A program's name is its file's name, which may hold any character.
    const QString flock = QStandardPaths::findExecutable(QStringLiteral("flock"));
    if (flock.isEmpty()) {
        QTest::qSkip("flock(1) is not installed", __FILE__, __LINE__);
        return;
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString forger = dir.filePath(QStringLiteral("x\nERROR - y"));
    QVERIFY(QFile::link(flock, forger));

    Terminal terminal;
    Holder holder(terminal.path(), forger);
    QVERIFY(holder.started());
    QTRY_VERIFY(gather_port_access_facts(terminal.path(), true).held);
    LogCapture log;
    _recording->set_result(1);
    set_key(QStringLiteral("com://") + terminal.path(), KEY);
    QTRY_COMPARE(log.records.size(), 4);
    const QString hint = log.messages().at(3);
    QVERIFY2(hint.contains(QStringLiteral("(x?ERROR - y, process %1)").arg(holder.pid())),
             qPrintable(hint));
    QVERIFY(!hint.contains(QLatin1Char('\n')));
}

void TestPortHint::a_lock_whose_taker_has_ended_names_the_process_that_keeps_it()
{
    Terminal terminal;
    const OrphanedLock lock(terminal.path());
    if (lock.holder() <= 0) {
        QTest::qSkip("flock(1) is not installed", __FILE__, __LINE__);
        return;
    }
    LogCapture log;
    _recording->set_result(1);
    set_key(QStringLiteral("com://") + terminal.path(), KEY);
    QTRY_COMPARE(log.records.size(), 4);
    const QString hint = log.messages().at(3);
    QCOMPARE(hint,
             QStringLiteral("Port %1 is held by another program (sleep, process %2); close "
                            "that program and try again")
                 .arg(terminal.path())
                 .arg(lock.holder()));
    QVERIFY(!hint.contains(QStringLiteral("process %1)").arg(lock.taker())));
}

void TestPortHint::a_failure_on_a_port_of_a_group_the_user_is_not_in_says_to_join_it()
{
    // Root may open any device file, so the case is run as a normal user.
    if (geteuid() != 0) {
        QTest::qSkip(
            "Needs root: to give the device file a group that the running user is not in, and "
            "to run the probe as another user",
            __FILE__, __LINE__);
        return;
    }
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        QTest::qSkip("setpriv (util-linux) is not installed", __FILE__, __LINE__);
        return;
    }
    const struct passwd *nobody = getpwnam("nobody");
    const struct group *dialout = getgrnam("dialout");
    if (!nobody || !dialout || nobody->pw_uid == 0) {
        QTest::qSkip("The system has no user nobody or no group dialout", __FILE__, __LINE__);
        return;
    }
    const unsigned nobody_uid = nobody->pw_uid;
    const unsigned nobody_gid = nobody->pw_gid;
    const QString user = QString::fromLocal8Bit(nobody->pw_name);
    const unsigned dialout_gid = dialout->gr_gid;
    const QString group = QString::fromLocal8Bit(dialout->gr_name);

    // Everything the probe needs, in a folder that the other user may read,
    // wherever the build tree lies.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QFile::setPermissions(dir.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                      | QFileDevice::ExeOther));
    const QString probe = dir.filePath(QStringLiteral("port_hint_probe"));
    QVERIFY(QFile::copy(QStringLiteral(PORT_HINT_PROBE_PATH), probe));
    QVERIFY(install_device_library(RECORDING_TOLVIKLIB_PATH, dir.path()));

    // /dev/ttyUSB0 as udev makes it: root's, group dialout, mode 0660; a plain
    // file where the machine allows no device nodes.
    const QString port = dir.filePath(QStringLiteral("ttyUSB0"));
    const QByteArray port_path = QFile::encodeName(port);
    if (mknod(port_path.constData(), S_IFCHR | 0660, makedev(1, 3)) != 0) {
        QFile file(port);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(chown(port_path.constData(), 0, dialout_gid), 0);
    QCOMPARE(chmod(port_path.constData(), 0660), 0);

    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(setpriv,
                  {QStringLiteral("--reuid=%1").arg(nobody_uid),
                   QStringLiteral("--regid=%1").arg(nobody_gid), QStringLiteral("--clear-groups"),
                   probe, dir.path(), port});
    QVERIFY(process.waitForFinished(30000));
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             err.constData());

    const QStringList entries = console_entries(err);
    QVERIFY2(entries.size() >= 2, err.constData());
    QCOMPARE(entries.at(entries.size() - 2), QStringLiteral("ERROR - Fail"));
    QCOMPARE(entries.last(),
             QStringLiteral("WARNING - Port %1 cannot be opened for reading and writing by user "
                            "%2: it belongs to group %3; join that group (sudo usermod -a -G %3 "
                            "%2), then log out and in again")
                 .arg(port, user, group));
}

QTEST_GUILESS_MAIN(TestPortHint)
#include "tst_port_hint.moc"

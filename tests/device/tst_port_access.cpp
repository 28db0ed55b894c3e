/*
 * Checks how facts about a serial port become advice for the user, and how those facts are
 * gathered. The first tests are plain tables: denied() gives a refused port, with() changes a copy
 * of it, and port_access_hint or port_access_summary must return the exact text; lock_owners is
 * fed lock tables as text. The later ones run on Unix only and call gather_port_access_facts on
 * real device files and pseudo-terminals, with child processes that lock a port or merely keep it
 * open. They are skipped where root rights or flock(1) are missing.
 */
#include "device/port_access.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include "orphaned_lock.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

// Lets the facts travel through addColumn and QFETCH as a column of their own. The macro has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(PortAccessFacts)

// Skips call QTest::qSkip: QSKIP without its optional argument trips clang's
// -Wpedantic.

namespace {

// The file type bits of a character device. They put the leading c into the modes the hints quote,
// such as crw-------.
constexpr unsigned CHAR_DEVICE = 0020000;
// Also the group given to the real device file further down, where the machine may know number 20
// by another name or by none.
constexpr unsigned DIALOUT = 20;
constexpr unsigned TECH = 1000;

// A technician "tech" (uid 1000, own group 1000) and /dev/ttyUSB0 as udev makes
// it: owned by root, group dialout, mode 0660, not readable for tech.
PortAccessFacts denied()
{
    PortAccessFacts facts;
    facts.port = QStringLiteral("/dev/ttyUSB0");
    // An optional bool: false is a refusal, while an empty value means the system cannot tell
    // without opening the port.
    facts.can_read_write = false;
    facts.mode = CHAR_DEVICE | 0660;
    facts.owner_uid = 0;
    facts.owner_name = QStringLiteral("root");
    facts.group_gid = DIALOUT;
    facts.group_name = QStringLiteral("dialout");
    facts.user_uid = TECH;
    facts.user_name = QStringLiteral("tech");
    // Two lists because they can differ: the groups this process runs with, and the groups the
    // user is a member of by now. Joining a group changes the second at once and the first only at
    // the next login. Neither holds DIALOUT here.
    facts.process_gids = {TECH, 24, 27};
    facts.member_gids = {TECH, 24, 27};
    return facts;
}

PortAccessFacts with(PortAccessFacts facts, const std::function<void(PortAccessFacts &)> &change)
{
    // The facts came in by value, so each row changes its own copy and no row sees the changes of
    // another.
    change(facts);
    return facts;
}

// The start shared by the refusal hints. The rows append the cause with +, which binds tighter
// than <<, so each row still gets one string.
const QString DENIED = QStringLiteral("Port /dev/ttyUSB0 cannot be opened for reading and "
                                      "writing by user tech: ");

} // namespace

class TestPortAccess : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test finds the table of a test by its name with _data added. Renaming one of a pair
    // without the other leaves the test without rows for QFETCH.
    void the_hint_names_the_cause_and_the_mend_data();
    void the_hint_names_the_cause_and_the_mend();
    void the_port_list_says_whether_this_user_can_use_the_port_data();
    void the_port_list_says_whether_this_user_can_use_the_port();
    void the_lock_table_names_the_owners_of_the_port_data();
    void the_lock_table_names_the_owners_of_the_port();
    void the_facts_are_read_from_the_device_file();
    void a_missing_device_file_is_told_apart();
    void a_port_that_another_program_locks_is_held_and_the_program_named();
    void a_port_open_elsewhere_without_a_lock_is_not_held();
    void only_a_holder_that_still_holds_the_port_is_named_data();
    void only_a_holder_that_still_holds_the_port_is_named();
};

void TestPortAccess::the_hint_names_the_cause_and_the_mend_data()
{
    QTest::addColumn<PortAccessFacts>("facts");
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("hint");

    QTest::newRow("a user outside the port's group is told to join it and log in again")
        << denied() << "linux"
        << DENIED
            + "it belongs to group dialout; join that group (sudo usermod -a -G dialout tech), "
              "then "
              "log out and in again";
    // DIALOUT is in member_gids but not in process_gids, so joining again would be useless and
    // only the new login is asked for.
    QTest::newRow("a user who joined the group after logging in is told to log in again")
        << with(denied(), [](PortAccessFacts &f) { f.member_gids << DIALOUT; }) << "linux"
        << DENIED + "tech joined its group dialout after logging in; log out and in again";
    QTest::newRow("the group is named as the device file has it, not assumed to be dialout")
        << with(denied(),
                [](PortAccessFacts &f) {
                    f.group_gid = 18;
                    f.group_name = QStringLiteral("uucp");
                })
        << "freebsd"
        << DENIED
            + "it belongs to group uucp; join that group (sudo usermod -a -G uucp tech), then log "
              "out and in again";
    // The number takes the place of the name in both spots, in the cause and in the usermod
    // command.
    QTest::newRow("a group without a name is given by its number")
        << with(denied(), [](PortAccessFacts &f) { f.group_name.clear(); }) << "linux"
        << DENIED
            + "it belongs to group 20; join that group (sudo usermod -a -G 20 tech), then log out "
              "and in again";
    // Mode 0600 leaves the group no bits, so joining dialout would not help and must not be
    // suggested.
    QTest::newRow("a port that only its owner may use sends the user to an administrator")
        << with(denied(), [](PortAccessFacts &f) { f.mode = CHAR_DEVICE | 0600; }) << "linux"
        << DENIED
            + "only its owner root may (mode crw-------); ask an administrator to give a group "
              "of yours access (a udev rule)";
    // Access needs both group bits: 0640 & 0060 is 0040, which is reading alone, so this counts as
    // closed to the group.
    QTest::newRow("a port that its group may only read sends the user to an administrator")
        << with(denied(), [](PortAccessFacts &f) { f.mode = CHAR_DEVICE | 0640; }) << "linux"
        << DENIED
            + "only its owner root may (mode crw-r-----); ask an administrator to give a group "
              "of yours access (a udev rule)";
    // Unix checks an owner against the owner bits alone and does not fall back to the group's.
    // With 0460 the owner may only read, although the group may read and write.
    QTest::newRow("an owner whom the mode shuts out is told so")
        << with(denied(),
                [](PortAccessFacts &f) {
                    f.owner_uid = TECH;
                    f.owner_name = QStringLiteral("tech");
                    f.mode = CHAR_DEVICE | 0460;
                })
        << "linux"
        << DENIED
            + "its mode (cr--rw----) shuts out even its owner; ask an administrator to correct "
              "it";
    // The mode grants the group both rights and the process is in the group, so the refusal has a
    // cause these facts do not show. An empty hint is better than wrong advice.
    QTest::newRow("a member of the group whom something else shuts out gets no guess")
        << with(denied(), [](PortAccessFacts &f) { f.process_gids << DIALOUT; }) << "linux"
        << QString();
    QTest::newRow("an owner with read and write whom something else shuts out gets no guess")
        << with(denied(),
                [](PortAccessFacts &f) {
                    f.owner_uid = TECH;
                    f.mode = CHAR_DEVICE | 0600;
                })
        << "linux" << QString();
    // Permission bits do not stop root, so advice about groups or modes would be beside the point.
    QTest::newRow("root shut out by something else gets no guess")
        << with(denied(), [](PortAccessFacts &f) { f.user_uid = 0; }) << "linux" << QString();
    QTest::newRow("a port this user may use gives no hint")
        << with(denied(), [](PortAccessFacts &f) { f.can_read_write = true; }) << "linux"
        << QString();
    QTest::newRow("a port that is gone gives no hint: the technician sees the unplugged cable")
        << with(denied(), [](PortAccessFacts &f) { f.exists = false; }) << "linux" << QString();
    // Several holders are joined with a semicolon, since each entry has a comma of its own.
    QTest::newRow("a port held by another program names the programs")
        << with(denied(),
                [](PortAccessFacts &f) {
                    f.can_read_write = true;
                    f.held = true;
                    f.holders = QStringList {"minicom, process 812", "tee, process 813"};
                })
        << "linux"
        << "Port /dev/ttyUSB0 is held by another program (minicom, process 812; tee, process "
           "813); close that program and try again";
    // The list of holders is left empty, and the brackets must go with it.
    QTest::newRow("a held port whose holder cannot be seen still says it is held")
        << with(denied(),
                [](PortAccessFacts &f) {
                    f.can_read_write = true;
                    f.held = true;
                })
        << "linux"
        << "Port /dev/ttyUSB0 is held by another program; close that program and try again";
    // Closing the other program would not help while the mode still refuses this user, so the held
    // state is left out.
    QTest::newRow("the permission comes first when the port is also held")
        << with(denied(), [](PortAccessFacts &f) { f.held = true; }) << "linux"
        << DENIED
            + "it belongs to group dialout; join that group (sudo usermod -a -G dialout tech), "
              "then "
              "log out and in again";
    QTest::newRow("Windows keeps no owner or mode, so a port in use there is told as held")
        << with(PortAccessFacts(),
                [](PortAccessFacts &f) {
                    f.port = QStringLiteral("COM3");
                    f.held = true;
                })
        << "windows"
        << "Port COM3 is held by another program; close that program and try again";
    // These are the facts that give the dialout advice under "linux"; the system name alone
    // silences it.
    QTest::newRow("Windows has no group to join, whatever the facts say")
        << with(denied(), [](PortAccessFacts &f) { f.port = QStringLiteral("COM3"); }) << "windows"
        << QString();
}

void TestPortAccess::the_hint_names_the_cause_and_the_mend()
{
    QFETCH(PortAccessFacts, facts);
    QFETCH(QString, system);
    QFETCH(QString, hint);
    QCOMPARE(port_access_hint(facts, system), hint);
    // The comparison above leaves the test when it fails, so here the expected text is also the
    // one returned. It has to stay on one line.
    QVERIFY(!hint.contains(QLatin1Char('\n')));
}

void TestPortAccess::the_port_list_says_whether_this_user_can_use_the_port_data()
{
    QTest::addColumn<PortAccessFacts>("facts");
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("summary");

    QTest::newRow("a usable port says so")
        << with(denied(), [](PortAccessFacts &f) { f.can_read_write = true; }) << "linux"
        << "This user can open it for reading and writing.";
    // The mode lets this user in, but the lock decides: the text must not promise that the port
    // can be opened.
    QTest::newRow("a port that another program holds is not called openable")
        << with(denied(),
                [](PortAccessFacts &f) {
                    f.can_read_write = true;
                    f.held = true;
                    f.holders = QStringList {"minicom, process 812"};
                })
        << "linux"
        << "Another program holds it (minicom, process 812): it cannot be opened until that "
           "program lets it go.";
    // The cause is worded as in the hint, but the opening names neither port nor user, and a full
    // stop closes the sentence.
    QTest::newRow("a port outside the user's groups says why")
        << denied() << "linux"
        << "This user cannot open it for reading and writing: it belongs to group dialout; join "
           "that group (sudo usermod -a -G dialout tech), then log out and in again.";
    // Where the hint would be empty, the summary still states the refusal, without a colon or a
    // cause.
    QTest::newRow("a refusal without a cause in the mode says only the refusal")
        << with(denied(), [](PortAccessFacts &f) { f.process_gids << DIALOUT; }) << "linux"
        << "This user cannot open it for reading and writing.";
    // The hint is empty for a port that is gone; the list has to say something about an entry it
    // shows.
    QTest::newRow("a listed port without its device file says so")
        << with(denied(), [](PortAccessFacts &f) { f.exists = false; }) << "linux"
        << "The device file is not there.";
    // The value is cleared explicitly, so the row does not depend on how a new PortAccessFacts
    // starts out.
    QTest::newRow("a system that tells only by opening says nothing")
        << with(PortAccessFacts(), [](PortAccessFacts &f) { f.can_read_write.reset(); })
        << "windows" << QString();
    QTest::newRow("Windows says nothing even of a port without a device file")
        << with(denied(), [](PortAccessFacts &f) { f.exists = false; }) << "windows" << QString();
}

void TestPortAccess::the_port_list_says_whether_this_user_can_use_the_port()
{
    QFETCH(PortAccessFacts, facts);
    QFETCH(QString, system);
    QFETCH(QString, summary);
    QCOMPARE(port_access_summary(facts, system), summary);
}

void TestPortAccess::the_lock_table_names_the_owners_of_the_port_data()
{
    QTest::addColumn<QString>("locks");
    // Process numbers, taken from the fifth field of a line, the one before the device and inode.
    QTest::addColumn<QList<qint64>>("owners");

    // The port here: device 00:1b (major 0, minor 27), inode 4.
    QTest::newRow("a flock on the port names its owner")
        << "1: FLOCK  ADVISORY  WRITE 812 00:1b:4 0 EOF\n"
        << QList<qint64> {812};
    QTest::newRow("an fcntl lock counts as well") << "1: POSIX  ADVISORY  WRITE 77 00:1b:4 0 EOF\n"
                                                  << QList<qint64> {77};
    // Each line misses in one respect: another inode, another minor number, another major and
    // minor. All three parts have to match.
    QTest::newRow("locks on other files, or on the same inode of another device, are not it")
        << "1: FLOCK  ADVISORY  WRITE 812 00:1b:5 0 EOF\n"
           "2: FLOCK  ADVISORY  WRITE 813 00:1c:4 0 EOF\n"
           "3: POSIX  ADVISORY  READ 814 fe:00:4 128 128\n"
        << QList<qint64> {};
    // The arrow marks a waiting request and moves the later fields along by one, so process 900
    // must not be taken for an owner.
    QTest::newRow("a request still waiting for the lock holds nothing")
        << "1: FLOCK  ADVISORY  WRITE 812 00:1b:4 0 EOF\n"
           "1: -> FLOCK  ADVISORY  WRITE 900 00:1b:4 0 EOF\n"
        << QList<qint64> {812};
    // Process 30 locks two ranges and is listed once. It stays ahead of 12 because it comes first
    // in the table, not by number.
    QTest::newRow("each owner once, in the table's order")
        << "1: POSIX  ADVISORY  READ 30 00:1b:4 0 10\n"
           "2: POSIX  ADVISORY  READ 30 00:1b:4 20 30\n"
           "3: FLOCK  ADVISORY  WRITE 12 00:1b:4 0 EOF\n"
        << QList<qint64> {30, 12};
    // A line without fields, one whose process number is the letter x, and an empty one: each is
    // skipped without ending the reading.
    QTest::newRow("lines of another form are passed over")
        << "garbage\n1: FLOCK ADVISORY WRITE x 00:1b:4 0 EOF\n\n"
        << QList<qint64> {};
}

void TestPortAccess::the_lock_table_names_the_owners_of_the_port()
{
    QFETCH(QString, locks);
    QFETCH(QList<qint64>, owners);
    // The table writes device numbers in hexadecimal, so its 1b is 0x1b here, which is 27; the
    // inode is decimal.
    QCOMPARE(lock_owners(locks, 0, 0x1b, 4), owners);
}

void TestPortAccess::the_facts_are_read_from_the_device_file()
{
#ifndef Q_OS_UNIX
    QTest::qSkip("Unix only: device nodes with an owner, a group and mode bits", __FILE__,
                 __LINE__);
#else
    // Only root may give a file to another user, which the chown below does.
    if (geteuid() != 0) {
        QTest::qSkip("Needs root, to give a device file an owner and group other than the user's",
                     __FILE__, __LINE__);
        // qSkip is a function and only records the skip; unlike the macro it does not leave the
        // test.
        return;
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The system calls below take the path as bytes in the encoding of file names.
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("ttyUSB0")));
    // A character device like a serial port's; a plain file where the machine
    // allows no device nodes.
    if (mknod(path.constData(), S_IFCHR | 0660, makedev(1, 3)) != 0) {
        QFile file(QString::fromLocal8Bit(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The umask trims the mode at creation: 0660 becomes 0600 under a umask of 077. chmod is not
    // subject to it, so the mode compared below is certain.
    QCOMPARE(chmod(path.constData(), 0640), 0);
    QCOMPARE(chown(path.constData(), 65534, DIALOUT), 0);

    const PortAccessFacts facts = gather_port_access_facts(QString::fromLocal8Bit(path), false);
    QVERIFY(facts.exists);
    // The mask drops the file type bits, which differ between a device node and the plain file
    // used in its place.
    QCOMPARE(facts.mode & 07777u, 0640u);
    QCOMPARE(facts.owner_uid, 65534u);
    QCOMPARE(facts.group_gid, DIALOUT);
    // Compared with what this machine calls group 20, and left out where it has no such group.
    if (const struct group *dialout = getgrgid(DIALOUT))
        QCOMPARE(facts.group_name, QString::fromLocal8Bit(dialout->gr_name));
    QCOMPARE(facts.user_uid, 0u);
    QVERIFY(facts.process_gids.contains(static_cast<unsigned>(getegid())));
    // The file belongs to user 65534 and its mode gives others nothing, yet root gets in: the
    // answer must reflect what this process can do, not just the mode bits.
    QCOMPARE(facts.can_read_write, std::optional<bool>(true));
    QVERIFY(!facts.held);
    QCOMPARE(can_open_read_write(QString::fromLocal8Bit(path)), std::optional<bool>(true));
#endif
}

void TestPortAccess::a_missing_device_file_is_told_apart()
{
#ifndef Q_OS_UNIX
    QTest::qSkip(
        "Unix only: ports are files of /dev there, and a link to nothing stands for a gone one",
        __FILE__, __LINE__);
#else
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString missing = dir.filePath(QStringLiteral("ttyUSB9"));
    QVERIFY(!gather_port_access_facts(missing, true).exists);
    // A missing file is a definite no, not the empty value that means the answer is unknown.
    QCOMPARE(can_open_read_write(missing), std::optional<bool>(false));
    // A link left behind by a simulator that has ended.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), dir.filePath("ttyUSB8")));
    // The link itself is there but its target is not, so the check has to follow the link.
    QVERIFY(!gather_port_access_facts(dir.filePath("ttyUSB8"), true).exists);
#endif
}

void TestPortAccess::a_port_that_another_program_locks_is_held_and_the_program_named()
{
#ifndef Q_OS_UNIX
    QTest::qSkip(
        "Unix only: a pseudo-terminal locked by flock(1), its holder named from /proc/locks",
        __FILE__, __LINE__);
#else
    int master = -1;
    int slave = -1;
    char name[256];
    QCOMPARE(openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::close(slave);
    // The master stays open until the end, because the terminal goes away with it. The test has
    // closed its own slave side, so it does not have the port open itself.
    const QString port = QString::fromLocal8Bit(name);

    // flock(1) takes the lock as the device library does, and keeps it while
    // its command runs: cat, until its input ends. The command itself does not
    // get the port (-o), so flock alone holds it.
    QProcess holder;
    holder.start(QStringLiteral("flock"), {QStringLiteral("-o"), port, QStringLiteral("cat")});
    if (!holder.waitForStarted()) {
        QTest::qSkip("flock(1) is not installed", __FILE__, __LINE__);
        return;
    }
    // waitForStarted only says that flock runs, not that it has the lock yet, so the check is
    // repeated until it does.
    QTRY_VERIFY(gather_port_access_facts(port, true).held);

    const PortAccessFacts facts = gather_port_access_facts(port, true);
    // The name and number must be those of flock, the process started here, and not those of the
    // cat it runs.
    QVERIFY2(facts.holders.join(' ').contains(
                 QStringLiteral("flock, process %1").arg(holder.processId())),
             qPrintable(facts.holders.join(' ')));
    // Without opening the port, the kernel's lock table tells it as well.
    QVERIFY(gather_port_access_facts(port, false).held);

    // The end of its input ends cat, then flock, and the lock goes with the last descriptor that
    // carries it.
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished());
    QTRY_VERIFY(!gather_port_access_facts(port, true).held);
    ::close(master);
#endif
}

void TestPortAccess::a_port_open_elsewhere_without_a_lock_is_not_held()
{
#ifndef Q_OS_UNIX
    QTest::qSkip("Unix only: a pseudo-terminal open without a lock", __FILE__, __LINE__);
#else
    // The simulator keeps its terminal open this way; the device library can
    // still open and lock it, so nothing holds it.
    int master = -1;
    int slave = -1;
    char name[256];
    QCOMPARE(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // Both ends are still open in this process, and true makes the call try the port by opening
    // it. Being open is not enough to count as held.
    const PortAccessFacts facts = gather_port_access_facts(QString::fromLocal8Bit(name), true);
    QVERIFY(facts.exists);
    QVERIFY(!facts.held);
    QVERIFY(facts.holders.isEmpty());
    ::close(slave);
    ::close(master);
#endif
}

void TestPortAccess::only_a_holder_that_still_holds_the_port_is_named_data()
{
    QTest::addColumn<bool>("probe");
    // The column is passed on as the second argument of gather_port_access_facts. Both ways have
    // to name the same holder.
    QTest::newRow("after a failed operation, the port opened to probe it") << true;
    QTest::newRow("for the port list, nothing opened") << false;
}

void TestPortAccess::only_a_holder_that_still_holds_the_port_is_named()
{
#ifndef Q_OS_UNIX
    QTest::qSkip("Unix only: a lock on a pseudo-terminal kept by a child of its taker", __FILE__,
                 __LINE__);
#else
    QFETCH(bool, probe);
    int master = -1;
    int slave = -1;
    char name[256];
    QCOMPARE(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // Without this flag the children started below could inherit both descriptors and have the
    // port open by accident, which would blur who holds it.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    const QString port = QString::fromLocal8Bit(name);
    // Has the port open, as the simulator keeps its terminal, and holds nothing.
    QProcess onlooker;
    // The terminal becomes the standard input of sleep, which keeps it open for as long as it runs
    // and never locks it.
    onlooker.setStandardInputFile(port);
    onlooker.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(onlooker.waitForStarted());

    // A flock lock belongs to the open file, not to the process that took it, so a child that
    // inherited the descriptor keeps it after its parent has ended. The process number in the lock
    // table can then be that of a process that is gone.
    const OrphanedLock lock(port);
    if (lock.holder() <= 0) {
        QTest::qSkip("flock(1) is not installed", __FILE__, __LINE__);
        return;
    }
    const PortAccessFacts facts = gather_port_access_facts(port, probe);
    QVERIFY(facts.held);
    // The onlooker is a sleep as well, so only the process number tells the two apart. Comparing
    // the whole list also proves that the onlooker is not named.
    QCOMPARE(facts.holders, QStringList {QStringLiteral("sleep, process %1").arg(lock.holder())});
    // It would otherwise sleep on for up to a minute with the terminal open.
    onlooker.kill();
    onlooker.waitForFinished();
    ::close(slave);
    ::close(master);
#endif
}

// Creates the application object and runs the slots. The moc file is included after it because the
// Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestPortAccess)
#include "tst_port_access.moc"

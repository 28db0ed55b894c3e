// Both programs keep the key's memory to themselves while they run: not
// dumpable, with a core limit of 0 that they set themselves, so that a crash
// or a SIGABRT while a key is held leaves no core file. Each runs as the
// nobody account (root writes and reads everything, which would hide the
// checks), with a core limit raised to unlimited before it starts, in a
// folder anyone may write: a program that did not guard itself would dump
// there, as the control, an ordinary program, does.
//
// And tolvik-cli holds the key in locked memory alone, from its read to the
// device library: stopped between the two (waiting for the record, which
// the test holds locked), its memory is read through /proc/PID/mem, as root
// may, and the key's text is looked for in UTF-8 and in UTF-16. It runs with
// the common locked-memory limit of 64 KiB.

#include "address_sanitizer.h"
#include "c_strings.h"
#include "test_files.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uid_t NOBODY = 65534;
// A name the port rule takes, made to exist for the port check: the key is
// read before any port is opened.
const QString PORT = QStringLiteral("/dev/ttyUSB%1").arg(40000 + ::getpid() % 20000);

// A program started as nobody, its standard input a pipe kept open, its
// standard error in a file.
struct Spawned
{
    pid_t pid = -1;
    int input = -1;
    QString errors;
};

Spawned spawn_as_nobody(const QString &program, const QStringList &arguments,
                        const QStringList &environment, const QString &folder,
                        rlim_t locked_memory = RLIM_INFINITY)
{
    // Everything the child needs, made before fork: after it only system
    // calls are safe in a process with threads.
    std::vector<QByteArray> argv_bytes {QFile::encodeName(program)};
    argv_bytes.reserve(size_t(arguments.size()) + 1);
    for (const QString &argument : arguments)
        argv_bytes.push_back(argument.toLocal8Bit());
    std::vector<QByteArray> env_bytes;
    env_bytes.reserve(size_t(environment.size()));
    for (const QString &variable : environment)
        env_bytes.push_back(variable.toLocal8Bit());
    std::vector<char *> argv = c_strings(argv_bytes);
    std::vector<char *> envp = c_strings(env_bytes);
    Spawned spawned;
    spawned.errors = folder + QStringLiteral("/stderr.log");
    const QByteArray errors = QFile::encodeName(spawned.errors);
    const QByteArray dir = QFile::encodeName(folder);

    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        return spawned;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_ends[0], STDIN_FILENO);
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
        const int err = ::open(errors.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(err, STDERR_FILENO);
        ::dup2(err, STDOUT_FILENO);
        const rlimit unlimited {RLIM_INFINITY, RLIM_INFINITY};
        const rlimit lockable {locked_memory, locked_memory};
        if (::setrlimit(RLIMIT_CORE, &unlimited) != 0
            || (locked_memory != RLIM_INFINITY && ::setrlimit(RLIMIT_MEMLOCK, &lockable) != 0)
            || ::chdir(dir.constData()) != 0 || ::setgroups(0, nullptr) != 0
            || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)
            ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipe_ends[0]);
    spawned.pid = pid;
    spawned.input = pipe_ends[1];
    return spawned;
}

QByteArray proc_file(pid_t pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The kernel gives a process's /proc files to root while it is not dumpable,
// and to the process's own user while it is.
uid_t proc_owner(pid_t pid)
{
    struct stat status
    {
    };
    const QByteArray path = QStringLiteral("/proc/%1/status").arg(pid).toLatin1();
    return ::stat(path.constData(), &status) == 0 ? status.st_uid : uid_t(-1);
}

QByteArray core_limit(pid_t pid)
{
    for (const QByteArray &line : proc_file(pid, "limits").split('\n'))
        if (line.startsWith("Max core file size"))
            return line.mid(int(sizeof("Max core file size")) - 1).simplified();
    return QByteArray();
}

bool pipe_drained(int input)
{
    int pending = 0;
    return ::ioctl(input, FIONREAD, &pending) == 0 && pending == 0;
}

struct Ending
{
    bool by_abort = false;
    bool core_dumped = false;
};

Ending abort_and_wait(pid_t pid)
{
    ::kill(pid, SIGABRT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT,
            WIFSIGNALED(status) && WCOREDUMP(status)};
}

bool has_core_file(const QString &folder)
{
    return !QDir(folder).entryList({"core*"}, QDir::Files).isEmpty();
}

// One readable mapping of a process: where, and whether all of it is locked.
struct Mapping
{
    quint64 start = 0;
    quint64 end = 0;
    bool locked = false;
};

QVector<Mapping> readable_mappings(pid_t pid)
{
    QVector<Mapping> mappings;
    for (const QByteArray &line : proc_file(pid, "smaps").split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 2 && fields.at(0).contains('-') && fields.at(1).size() == 4) {
            const QList<QByteArray> range = fields.at(0).split('-');
            mappings.append({range.at(0).toULongLong(nullptr, 16),
                             range.at(1).toULongLong(nullptr, 16), false});
            if (fields.at(1).at(0) != 'r')
                mappings.last().end = mappings.last().start; // read nothing of it
        } else if (fields.size() >= 2 && fields.at(0) == "Locked:" && !mappings.isEmpty()) {
            const Mapping &last = mappings.last();
            mappings.last().locked =
                last.end > last.start && fields.at(1).toULongLong() * 1024 == last.end - last.start;
        }
    }
    return mappings;
}

// Where text occurs in the process's readable memory, each place with
// whether its mapping is locked.
QVector<bool> places_of(pid_t pid, const QByteArray &text)
{
    QVector<bool> places;
    QFile memory(QStringLiteral("/proc/%1/mem").arg(pid));
    if (!memory.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {false, false, false}; // unreadable: as if found unlocked
    for (const Mapping &mapping : readable_mappings(pid)) {
        if (mapping.end <= mapping.start || !memory.seek(qint64(mapping.start)))
            continue;
        const QByteArray bytes = memory.read(qint64(mapping.end - mapping.start));
        for (int at = bytes.indexOf(text); at >= 0; at = bytes.indexOf(text, at + 1))
            places.append(mapping.locked);
    }
    return places;
}

qint64 locked_kilobytes(pid_t pid)
{
    for (const QByteArray &line : proc_file(pid, "status").split('\n'))
        if (line.startsWith("VmLck:"))
            return line.mid(6).simplified().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

class TestPrivateMemory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QTest::qSkip("needs root, to start the programs as another user", __FILE__, __LINE__);
        QFile::remove(PORT);
        QVERIFY(QFile::link("/dev/null", PORT));
    }

    void cleanupTestCase() { QFile::remove(PORT); }

    void a_running_program_leaves_no_core_file_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("ready");
        QTest::addColumn<bool>("guarded");
        QTest::newRow("the control, an ordinary program, is dumpable and dumps")
            << "/bin/sleep" << QStringList {"60"} << QStringList() << QByteArray() << QByteArray()
            << false;
        // Stopped inside read(2) of standard input, with the key's first part
        // in its locked buffer.
        QTest::newRow("tolvik-cli holding a key from standard input")
            << TOLVIK_CLI_PATH << QStringList {"key", "--port", PORT, "--key-stdin"}
            << QStringList {"LD_PRELOAD=" TOLVIK_DEMO_PORTS_PATH, "TOLVIK_DEMO_PORTS=" + PORT,
                            "LC_ALL=C.UTF-8"}
            << QByteArray("secret-key-first-half-") << QByteArray("Detected system is Linux")
            << true;
        QTest::newRow("the window, running")
            << TOLVIK_PATH << QStringList()
            << QStringList {"QT_QPA_PLATFORM=offscreen", "LC_ALL=C.UTF-8"} << QByteArray()
            << QByteArray("Detected system is Linux") << true;
    }

    void a_running_program_leaves_no_core_file()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, ready);
        QFETCH(bool, guarded);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0777) == 0);
        const Spawned spawned = spawn_as_nobody(program, arguments, environment, dir.path());
        QVERIFY(spawned.pid > 0);
        if (!input.isEmpty())
            QCOMPARE(::write(spawned.input, input.constData(), size_t(input.size())),
                     ssize_t(input.size()));
        QElapsedTimer timer;
        timer.start();
        // Past its exec as nobody, past start-up, and past reading what was written.
        const auto is_ready = [&] {
            return proc_file(spawned.pid, "cmdline").startsWith(QFile::encodeName(program))
                && proc_file(spawned.pid, "status").contains("Uid:\t65534")
                && test_files::read_file(spawned.errors).contains(ready)
                && pipe_drained(spawned.input);
        };
        while (!is_ready() && timer.elapsed() < 20000)
            QTest::qWait(20);
        QVERIFY2(is_ready(), test_files::read_file(spawned.errors).constData());

        QCOMPARE(proc_owner(spawned.pid), guarded ? uid_t(0) : NOBODY);
        QCOMPARE(core_limit(spawned.pid),
                 guarded ? QByteArray("0 0 bytes") : QByteArray("unlimited unlimited bytes"));
        const Ending ending = abort_and_wait(spawned.pid);
        ::close(spawned.input);
        QVERIFY(ending.by_abort);
        if (!guarded && !ending.core_dumped)
            QSKIP("this machine writes no core files at all (see /proc/sys/kernel/core_pattern)");
        QCOMPARE(ending.core_dumped, !guarded);
        QCOMPARE(has_core_file(dir.path()), !guarded);
    }

    void the_key_is_only_in_locked_memory_until_the_library_takes_it()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0777) == 0);
        const QString record = dir.filePath(QStringLiteral("line.sqlite"));
        const QStringList environment {"LD_PRELOAD=" TOLVIK_DEMO_PORTS_PATH,
                                       "TOLVIK_DEMO_PORTS=" + PORT, "LC_ALL=C.UTF-8"};
        const Spawned made = spawn_as_nobody(
            TOLVIK_CLI_PATH, {"record", record, "--next-serial", "1000"}, environment, dir.path());
        QVERIFY(made.pid > 0);
        ::close(made.input);
        int made_status = -1;
        ::waitpid(made.pid, &made_status, 0);
        QVERIFY2(WIFEXITED(made_status) && WEXITSTATUS(made_status) == 0,
                 test_files::read_file(made.errors).constData());

        // Held while the key is looked for: the bench waits for it with the
        // key read and checked, and the library not yet called.
        {
            QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "holder");
            holder.setDatabaseName(record);
            QVERIFY(holder.open());
            QSqlQuery begin(holder);
            QVERIFY(begin.exec(QStringLiteral("BEGIN IMMEDIATE")));

            // Bytes that occur nowhere else; the UTF-16 form is what a
            // QString of it would hold.
            const QString key = QStringLiteral("locked-key-%1-text-ключ\n").arg(::getpid());
            const QByteArray utf8 = key.toUtf8();
            const QByteArray utf16(reinterpret_cast<const char *>(key.utf16()), key.size() * 2);
            const Spawned spawned = spawn_as_nobody(
                TOLVIK_CLI_PATH, {"key", "--port", PORT, "--key-stdin", "--record", record},
                environment, dir.path(), 64 * 1024);
            QVERIFY(spawned.pid > 0);
            QCOMPARE(::write(spawned.input, utf8.constData(), size_t(utf8.size())),
                     ssize_t(utf8.size()));
            ::close(spawned.input);
            QElapsedTimer timer;
            timer.start();
            const auto waiting = [&] {
                return test_files::read_file(spawned.errors).contains("Reserving a row");
            };
            while (!waiting() && timer.elapsed() < 20000)
                QTest::qWait(20);
            const QByteArray errors = test_files::read_file(spawned.errors);
            const qint64 locked = locked_kilobytes(spawned.pid);
            const QVector<bool> in_utf8 = places_of(spawned.pid, utf8);
            const QVector<bool> in_utf16 = places_of(spawned.pid, utf16);
            ::kill(spawned.pid, SIGKILL);
            ::waitpid(spawned.pid, nullptr, 0);
            QVERIFY2(waiting(), errors.constData());
            QVERIFY(!in_utf8.isEmpty());
            QVERIFY2(in_utf16.isEmpty(), "the key's text is in memory as UTF-16");
            if (!built_with_address_sanitizer) {
                QVERIFY2(locked >= 8, qPrintable(QString::number(locked)));
                QVERIFY2(!in_utf8.contains(false), "the key's UTF-8 text is in unlocked memory");
            }
        }
        QSqlDatabase::removeDatabase("holder");
        if (built_with_address_sanitizer)
            QSKIP("AddressSanitizer makes mlock succeed without locking anything: what is locked "
                  "was not checked");
    }
};

QTEST_GUILESS_MAIN(TestPrivateMemory)
#include "tst_private_memory.moc"

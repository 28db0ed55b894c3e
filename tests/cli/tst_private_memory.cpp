// Both programs keep the key's memory to themselves while they run: not
// dumpable, with a core limit of 0 that they set themselves, so that a crash
// or a SIGABRT while a key is held leaves no core file. Each runs as the
// nobody account (root writes and reads everything, which would hide the
// checks), with a core limit raised to unlimited before it starts, in a
// folder anyone may write: a program that did not guard itself would dump
// there, as the control, an ordinary program, does.

#include "test_files.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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

// The strings as execve takes them: pointers into bytes, then a null.
std::vector<char *> c_strings(std::vector<QByteArray> &bytes)
{
    std::vector<char *> pointers;
    pointers.reserve(bytes.size() + 1);
    for (QByteArray &each : bytes)
        pointers.push_back(each.data());
    pointers.push_back(nullptr);
    return pointers;
}

Spawned spawn_as_nobody(const QString &program, const QStringList &arguments,
                        const QStringList &environment, const QString &folder)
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
        if (::setrlimit(RLIMIT_CORE, &unlimited) != 0 || ::chdir(dir.constData()) != 0
            || ::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)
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
};

QTEST_GUILESS_MAIN(TestPrivateMemory)
#include "tst_private_memory.moc"

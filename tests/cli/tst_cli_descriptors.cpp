// The standard descriptors that a script or a service manager hands over
// broken: a pipe whose reader has gone (`| head -n 1`), and descriptors that
// are closed when the program starts (`<&-`). Whole processes, started with
// fork and exec so that each descriptor is exactly as the case says, and with
// SIGPIPE at its default, as a shell leaves it. Needs root, as the other
// whole-process tests: the simulator's port is a link named /dev/ttyUSB<n>.

#include "c_strings.h"
#include "cli_process.h"
#include "test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const QByteArray KEY = "descriptor test key\n";

// What one standard descriptor of the child is.
enum class Standard {
    File, // a file of the test's (standard input: the null device)
    Closed, // closed when the program starts
    NoReader, // the write end of a pipe whose read end is closed
};

struct Started
{
    pid_t pid = -1;
    QString out; // the files that standard output and error go to, when File
    QString err;
};

// Starts program in folder with its three standard descriptors as given.
Started start(const QString &program, const QStringList &arguments, const QStringList &environment,
              const QString &folder, const Standard (&standard)[3])
{
    std::vector<QByteArray> argv_bytes {QFile::encodeName(program)};
    for (const QString &argument : arguments)
        argv_bytes.push_back(argument.toLocal8Bit());
    std::vector<QByteArray> env_bytes;
    for (const QString &variable :
         QProcessEnvironment::systemEnvironment().toStringList() + environment)
        env_bytes.push_back(variable.toLocal8Bit());
    std::vector<char *> argv = c_strings(argv_bytes);
    std::vector<char *> envp = c_strings(env_bytes);
    Started started;
    started.out = folder + QStringLiteral("/stdout.txt");
    started.err = folder + QStringLiteral("/stderr.txt");
    const QByteArray dir = QFile::encodeName(folder);

    // Every descriptor the child takes, opened here: after fork, in a
    // process with threads, only system calls are safe.
    int sources[3] = {-1, -1, -1};
    for (int fd = 0; fd < 3; ++fd) {
        if (standard[fd] == Standard::NoReader) {
            int ends[2];
            if (::pipe(ends) != 0)
                return started;
            ::close(ends[0]);
            sources[fd] = ends[1];
        } else if (standard[fd] == Standard::File) {
            const QByteArray path = fd == 0
                ? QByteArray("/dev/null")
                : QFile::encodeName(fd == 1 ? started.out : started.err);
            sources[fd] =
                ::open(path.constData(), fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Out of the way of 0, 1 and 2 first, then each to its number.
        int moved[3];
        for (int fd = 0; fd < 3; ++fd)
            moved[fd] = sources[fd] < 0 ? -1 : ::fcntl(sources[fd], F_DUPFD, 10);
        for (int fd = 0; fd < 3; ++fd) {
            if (moved[fd] < 0)
                ::close(fd);
            else
                ::dup2(moved[fd], fd);
        }
        ::signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::chdir(dir.constData()) != 0)
            ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    for (const int source : sources)
        if (source >= 0)
            ::close(source);
    started.pid = pid;
    return started;
}

// The exit status, or 128 + the signal's number for a program a signal ended,
// as a shell reports it; -1 after two minutes.
int wait_for(pid_t pid)
{
    QElapsedTimer timer;
    timer.start();
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (timer.elapsed() > 120000) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        QTest::qWait(10);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

QString descriptor_target(pid_t pid, int fd)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd));
}

} // namespace

class TestCliDescriptors : public QObject
{
    Q_OBJECT

private:
    QString path(const QString &name) const { return _dir->filePath(name); }

    QStringList shim_for(const LinkedSimulator &device) const
    {
        return {QStringLiteral("LD_PRELOAD=" TOLVIK_DEMO_PORTS_PATH),
                QStringLiteral("TOLVIK_DEMO_PORTS=") + device.port()};
    }

private Q_SLOTS:
    void init()
    {
        if (skip_unless_root())
            return;
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        QVERIFY(test_files::write_key_file(path("key.txt"), KEY));
    }

    void a_reader_that_has_gone_is_a_write_error_data()
    {
        QTest::addColumn<bool>("json");
        QTest::addColumn<int>("gone"); // the descriptor whose reader has gone
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("device_written");
        QTest::newRow("standard output gone after the write: status 6, the row written")
            << false << 1 << 6 << "written" << true;
        QTest::newRow("--json's start line lost: nothing sent, the row cancelled")
            << true << 1 << 6 << "cancelled" << false;
        QTest::newRow("standard error gone: only the log is lost")
            << false << 2 << 0 << "written" << true;
        QTest::newRow("standard error gone with --json: only the log is lost")
            << true << 2 << 0 << "written" << true;
    }

    void a_reader_that_has_gone_is_a_write_error()
    {
        QFETCH(bool, json);
        QFETCH(int, gone);
        QFETCH(int, status);
        QFETCH(QString, outcome);
        QFETCH(bool, device_written);
        const QString record = path("line.sqlite");
        make_record_at(_dir->path(), record, 1000);
        LinkedSimulator device;
        QVERIFY(device.start());
        QStringList arguments {"ident",      "--port",        device.port(),
                               "--key-file", path("key.txt"), "--hw-version",
                               "1.0.0",      "--serial-from", record};
        if (json)
            arguments << "--json";
        Standard standard[3] = {Standard::File, Standard::File, Standard::File};
        standard[gone] = Standard::NoReader;
        const Started started =
            start(TOLVIK_CLI_PATH, arguments, shim_for(device), _dir->path(), standard);
        QVERIFY(started.pid > 0);
        QCOMPARE(wait_for(started.pid), status);
        QCOMPARE(device.has_stored("ident.json"), device_written);
        if (device_written)
            QCOMPARE(device.ident_serial(), quint64(1000));
        const QJsonArray rows = record_rows(_dir->path(), record);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).toObject().value("outcome").toString(), outcome);
        if (gone == 1)
            QVERIFY2(test_files::read_file(started.err).contains("Cannot write to standard output"),
                     test_files::read_file(started.err).constData());
        else
            QVERIFY(!test_files::read_file(started.out).isEmpty());
    }

    void a_closed_standard_input_is_an_empty_key()
    {
        LinkedSimulator device;
        QVERIFY(device.start());
        const Standard standard[3] = {Standard::Closed, Standard::File, Standard::File};
        const Started started =
            start(TOLVIK_CLI_PATH, {"key", "--port", device.port(), "--key-stdin"},
                  shim_for(device), _dir->path(), standard);
        QVERIFY(started.pid > 0);
        QCOMPARE(wait_for(started.pid), 3);
        const QByteArray errors = test_files::read_file(started.err);
        QVERIFY2(errors.contains("WARNING - [" + device.port().toUtf8() + "] You must specify key"),
                 errors.constData());
        QVERIFY(device.received_nothing());
    }

    // The window as the case that stays running; tolvik-cli's case is the
    // key above.
    void the_windows_closed_standard_descriptors_are_the_null_device()
    {
        QStringList environment {QStringLiteral("QT_QPA_PLATFORM=offscreen")};
        const Standard standard[3] = {Standard::Closed, Standard::Closed, Standard::Closed};
        environment << QStringLiteral("HOME=") + _dir->path()
                    << QStringLiteral("XDG_CONFIG_HOME=") + path("config");
        const Started started = start(TOLVIK_PATH, {}, environment, _dir->path(), standard);
        QVERIFY(started.pid > 0);
        // Past its exec and into Qt's start-up (its event descriptor open): a
        // program that did not open its descriptors on /dev/null has given
        // their numbers away by then.
        QElapsedTimer timer;
        timer.start();
        const auto opened = [&] {
            if (QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(started.pid))
                != QFileInfo(TOLVIK_PATH).canonicalFilePath())
                return false;
            for (int fd = 3; fd < 64; ++fd)
                if (descriptor_target(started.pid, fd).contains("eventfd"))
                    return true;
            return false;
        };
        while (!opened() && timer.elapsed() < 20000)
            QTest::qWait(20);
        QStringList targets;
        for (int fd = 0; fd < 3; ++fd)
            targets << descriptor_target(started.pid, fd);
        ::kill(started.pid, SIGKILL);
        wait_for(started.pid);
        QCOMPARE(targets, QStringList({"/dev/null", "/dev/null", "/dev/null"}));
    }

private:
    std::unique_ptr<QTemporaryDir> _dir;
};

QTEST_GUILESS_MAIN(TestCliDescriptors)
#include "tst_cli_descriptors.moc"

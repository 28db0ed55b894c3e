#include "fifo.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// The running platform's names: the executable, where it looks for the device
// library, and the line it logs about itself.
#ifdef Q_OS_WIN
const QString EXECUTABLE = QStringLiteral("tolvik.exe");
const QString LIBRARY_FOLDER = QSysInfo::WordSize == 32 ? QStringLiteral("resources/win32")
                                                        : QStringLiteral("resources/win64");
const QString LIBRARY_FILE = QStringLiteral("tolviklib.dll");
const QString PLATFORM_LINE = QSysInfo::WordSize == 32
    ? QStringLiteral(" INFO - Detected system is Win32\n")
    : QStringLiteral(" INFO - Detected system is Win64\n");
#else
const QString EXECUTABLE = QStringLiteral("tolvik");
const QString LIBRARY_FOLDER = QStringLiteral("resources/linux");
const QString LIBRARY_FILE = QStringLiteral("tolviklib.so");
const QString PLATFORM_LINE = QStringLiteral(" INFO - Detected system is Linux\n");
#endif
// A close that ends the program "at once" takes less than this.
constexpr int SHUTDOWN_LIMIT_MS = 10000;
// Stands for a directory where the device library file belongs.
const QString DIRECTORY_AS_LIBRARY = QStringLiteral("<directory>");

// An installation folder with the shape that start-up expects: the executable,
// gui/ with the form and icon, and resources/<platform>/ with the device library.
class Installation
{
public:
    enum Form { WithForm, WithoutForm };

    // library: the file to install as the device library, empty for none, or
    // DIRECTORY_AS_LIBRARY.
    Installation(const QString &executable, const QString &library, Form form = WithForm)
    {
        QDir root(_dir.path());
        _ok = _dir.isValid() && copy(executable, root.filePath(EXECUTABLE))
            && root.mkpath(QStringLiteral("gui")) && root.mkpath(LIBRARY_FOLDER)
            && copy(QStringLiteral(TOLVIK_GUI_DIR "/icon.png"),
                    root.filePath(QStringLiteral("gui/icon.png")));
        if (_ok && form == WithForm)
            _ok = copy(QStringLiteral(TOLVIK_GUI_DIR "/main_window.ui"),
                       root.filePath(QStringLiteral("gui/main_window.ui")));
        const QString library_path = root.filePath(LIBRARY_FOLDER + '/' + LIBRARY_FILE);
        if (_ok && library == DIRECTORY_AS_LIBRARY)
            _ok = root.mkpath(library_path);
        else if (_ok && !library.isEmpty())
            _ok = copy(library, library_path);
    }

    bool is_valid() const { return _ok; }
    QString executable() const { return QDir(_dir.path()).filePath(EXECUTABLE); }
    QString file_path(const QString &name) const { return QDir(_dir.path()).filePath(name); }

private:
    static bool copy(const QString &from, const QString &to)
    {
        // Copies keep the permissions, so the executable stays executable.
        return QFile::copy(from, to);
    }

    QTemporaryDir _dir;
    bool _ok = false;
};

struct Outcome
{
    bool finished = false;
    int status = -1;
    QString out;
    QString err;

    // The value of the probe's "key: value" line, or a null string. Lines of
    // text end in CR LF on Windows.
    QString said(const QString &key) const
    {
        const QRegularExpression line(QStringLiteral("^") + QRegularExpression::escape(key)
                                          + QStringLiteral(": (.*?)\r?$"),
                                      QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = line.match(out);
        return match.hasMatch() ? match.captured(1) : QString();
    }
};

// Runs the installed program to its end. A program that showed its window and
// nobody closes would run until the time limit; so finishing at all shows that no
// event loop was entered.
// The display variables of a machine without any display: neither set, and
// no platform asked for, so Qt would go to X11 and abort.
QProcessEnvironment without_display()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QLatin1String(name));
    return environment;
}

Outcome run(const Installation &installation, const QByteArray &probe_mode = QByteArray(),
            const QStringList &arguments = QStringList(),
            std::optional<QProcessEnvironment> given_environment = std::nullopt)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (given_environment)
        environment = *given_environment;
    if (!probe_mode.isEmpty())
        environment.insert(QStringLiteral("TOLVIK_PROBE"), QString::fromLatin1(probe_mode));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QDir::tempPath());
    process.start(installation.executable(), arguments);

    Outcome outcome;
    outcome.finished = process.waitForFinished(30000);
    if (!outcome.finished) {
        process.kill();
        process.waitForFinished();
    }
    outcome.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    // Windows' C runtime ends the lines of text it writes with CR LF.
    outcome.out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    outcome.err.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return outcome;
}

QString diagnostics(const Outcome &outcome)
{
    return QStringLiteral("status %1\n--- stdout\n%2--- stderr\n%3")
        .arg(outcome.status)
        .arg(outcome.out, outcome.err);
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void the_window_comes_up_and_a_close_ends_the_program_at_once();
    void start_up_fails_before_any_window_data();
    void start_up_fails_before_any_window();
    void a_close_accepted_while_a_task_runs_lets_the_task_finish();
    void a_fifo_in_place_of_the_settings_file_holds_nothing_up_and_stays();
    void help_and_version_answer_without_device_or_display_data();
    void help_and_version_answer_without_device_or_display();
    void without_a_display_one_line_says_so_data();
    void without_a_display_one_line_says_so();
};

void TestStartup::the_window_comes_up_and_a_close_ends_the_program_at_once()
{
    Installation installation(QStringLiteral(TOLVIK_PROBE_PATH), QStringLiteral(TOLVIKLIB_PATH));
    QVERIFY(installation.is_valid());

    const Outcome outcome = run(installation, "close");
    QVERIFY2(outcome.finished, qPrintable(diagnostics(outcome)));
    QCOMPARE(outcome.status, 0);
    QVERIFY2(outcome.err.contains(PLATFORM_LINE), qPrintable(diagnostics(outcome)));
    QVERIFY2(outcome.said(QStringLiteral("shown")).endsWith(QStringLiteral(" 1.0.2")),
             qPrintable(diagnostics(outcome)));

    // Set before the application object: Qt warns when they come later.
    QCOMPARE(outcome.said(QStringLiteral("high-DPI attributes")), QStringLiteral("set"));
    QVERIFY2(!outcome.err.contains(QStringLiteral("must be set before")),
             qPrintable(diagnostics(outcome)));

    // Connected to the log view after the binding, so the platform line never got there,
    // while what was logged once the window was up did.
    const QString log_view = outcome.said(QStringLiteral("log view"));
    QVERIFY2(log_view.contains(QStringLiteral(" INFO - Probe line")),
             qPrintable(diagnostics(outcome)));
    QVERIFY2(!log_view.contains(QStringLiteral("Detected system")),
             qPrintable(diagnostics(outcome)));

    // An idle worker is woken, not waited out. It waits for a record without a
    // time limit, so a close either ends it at once or never: the bound is far
    // beyond what load makes of "at once" (under a second with the sanitizers
    // on a busy machine), and far below the run's own limit, which would hide
    // a hang as a mere time-out.
    bool is_number = false;
    const int shutdown_ms = outcome.said(QStringLiteral("shutdown ms")).toInt(&is_number);
    QVERIFY2(is_number, qPrintable(diagnostics(outcome)));
    QVERIFY2(shutdown_ms < SHUTDOWN_LIMIT_MS, qPrintable(diagnostics(outcome)));
}

void TestStartup::start_up_fails_before_any_window_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<bool>("with_form");
    QTest::addColumn<QString>("reported");

    QTest::newRow("a missing library file is reported by the loader after the platform line")
        << QString() << true << LIBRARY_FILE;
    QTest::newRow("a directory in place of the library file is reported as a directory")
        << DIRECTORY_AS_LIBRARY << true << LIBRARY_FILE + ": Is a directory";
    QTest::newRow("a library without qarn_firmware_update is reported by the missing name")
        << QStringLiteral(RECORDING_TOLVIKLIB_WITHOUT_FIRMWARE_UPDATE_PATH) << true
        << "qarn_firmware_update";
    QTest::newRow("a library without qarn_write_key is reported by the missing name")
        << QStringLiteral(RECORDING_TOLVIKLIB_WITHOUT_WRITE_KEY_PATH) << true << "qarn_write_key";
    QTest::newRow("a library without qarn_write_ident is reported by the missing name")
        << QStringLiteral(RECORDING_TOLVIKLIB_WITHOUT_WRITE_IDENT_PATH) << true
        << "qarn_write_ident";
    QTest::newRow("a missing form file is reported by its name")
        << QStringLiteral(TOLVIKLIB_PATH) << false << "main_window.ui";
}

void TestStartup::start_up_fails_before_any_window()
{
    QFETCH(QString, library);
    QFETCH(bool, with_form);
    QFETCH(QString, reported);

    Installation installation(QStringLiteral(TOLVIK_PATH), library,
                              with_form ? Installation::WithForm : Installation::WithoutForm);
    QVERIFY(installation.is_valid());

    const Outcome outcome = run(installation);
    QVERIFY2(outcome.finished, qPrintable(diagnostics(outcome)));
    QVERIFY2(outcome.status > 0, qPrintable(diagnostics(outcome)));

    const int platform_at = outcome.err.indexOf(PLATFORM_LINE);
    const int report_at = outcome.err.indexOf(
        QRegularExpression(QStringLiteral(" ERROR - .*") + QRegularExpression::escape(reported)));
    QVERIFY2(report_at >= 0, qPrintable(diagnostics(outcome)));
    // The binding logs the platform before it tries to load anything.
    QVERIFY2(platform_at >= 0 && platform_at < report_at, qPrintable(diagnostics(outcome)));
}

void TestStartup::a_close_accepted_while_a_task_runs_lets_the_task_finish()
{
    Installation installation(QStringLiteral(TOLVIK_PROBE_PATH), QStringLiteral(TOLVIKLIB_PATH));
    QVERIFY(installation.is_valid());

    const Outcome outcome = run(installation, "close-while-task");
    QVERIFY2(outcome.finished, qPrintable(diagnostics(outcome)));
    QCOMPARE(outcome.status, 0);
    QCOMPARE(outcome.said(QStringLiteral("task")), QStringLiteral("running"));
    QVERIFY2(outcome.said(QStringLiteral("error")).isNull(), qPrintable(diagnostics(outcome)));

    const int finished_at = outcome.err.indexOf(QStringLiteral(" INFO - Slow task finished\n"));
    const int returned_at = outcome.err.indexOf(QStringLiteral("probe: start-up returned"));
    QVERIFY2(finished_at >= 0 && finished_at < returned_at, qPrintable(diagnostics(outcome)));
}

void TestStartup::a_fifo_in_place_of_the_settings_file_holds_nothing_up_and_stays()
{
#ifndef Q_OS_UNIX
    QSKIP("Windows has no FIFOs among its files");
#else
    Installation installation(QStringLiteral(TOLVIK_PROBE_PATH), QStringLiteral(TOLVIKLIB_PATH));
    QVERIFY(installation.is_valid());
    const QByteArray config = QFile::encodeName(installation.file_path("config.ini"));
    QVERIFY(test_files::make_fifo(installation.file_path("config.ini")));

    // A read that waited for a writer would never let the window come up.
    const Outcome outcome = run(installation, "close");
    QVERIFY2(outcome.finished, qPrintable(diagnostics(outcome)));
    QCOMPARE(outcome.status, 0);
    QVERIFY2(!outcome.said(QStringLiteral("shown")).isEmpty(), qPrintable(diagnostics(outcome)));
    // The save at close leaves alone what is no settings file.
    struct stat status
    {
    };
    QCOMPARE(lstat(config.constData(), &status), 0);
    QVERIFY(S_ISFIFO(status.st_mode));
#endif
}

void TestStartup::help_and_version_answer_without_device_or_display_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("printed");
    QTest::newRow("--help") << QStringList {"--help"} << "Usage: tolvik [Qt options]\n";
    QTest::newRow("-h") << QStringList {"-h"} << "Usage: tolvik [Qt options]\n";
    QTest::newRow("--version") << QStringList {"--version"} << "tolvik 1.0.2\n";
    QTest::newRow("--version among Qt's options")
        << QStringList {"-style", "fusion", "--version"} << "tolvik 1.0.2\n";
}

void TestStartup::help_and_version_answer_without_device_or_display()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, printed);
    // No device library and no display: either would end a start-up.
    Installation installation(QStringLiteral(TOLVIK_PATH), QString());
    QVERIFY(installation.is_valid());

    const Outcome outcome = run(installation, QByteArray(), arguments, without_display());
    QVERIFY2(outcome.finished, qPrintable(diagnostics(outcome)));
    QCOMPARE(outcome.status, 0);
    QVERIFY2(outcome.out.startsWith(printed), qPrintable(diagnostics(outcome)));
    QVERIFY2(outcome.err.isEmpty(), qPrintable(diagnostics(outcome)));
}

void TestStartup::without_a_display_one_line_says_so_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("said");
    QTest::newRow("no display at all") << QString() << QString() << "DISPLAY is not set";
    QTest::newRow("X11 asked for, no display") << "xcb" << QString() << "DISPLAY is not set";
    // No X server listens on display 99 of a machine running the tests.
    QTest::newRow("a display that does not answer") << QString() << ":99"
                                                    << "the X display :99 cannot be reached";
}

void TestStartup::without_a_display_one_line_says_so()
{
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QString, said);
#ifdef Q_OS_WIN
    QSKIP("X11 only: on Windows the desktop is always there, and no DISPLAY can be missing");
#endif
    Installation installation(QStringLiteral(TOLVIK_PATH), QStringLiteral(TOLVIKLIB_PATH));
    QVERIFY(installation.is_valid());
    QProcessEnvironment environment = without_display();
    if (!platform.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);

    const Outcome outcome = run(installation, QByteArray(), QStringList(), environment);
    QVERIFY2(outcome.finished, qPrintable(diagnostics(outcome)));
    // Where the application object would have been made: after the binding's
    // platform line, with the status of a failed start-up, not Qt's abort.
    QCOMPARE(outcome.status, 1);
    const QStringList lines = outcome.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(outcome.err.startsWith(lines.first())
                 && lines.first().endsWith(PLATFORM_LINE.trimmed()),
             qPrintable(diagnostics(outcome)));
    QVERIFY2(lines.last().contains(QStringLiteral(" ERROR - tolvik needs a graphical display, and ")
                                   + said),
             qPrintable(diagnostics(outcome)));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"

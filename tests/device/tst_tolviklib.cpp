#include "device/tolviklib.h"
#include "platform/platform.h"

#include "fifo.h"
#include "log_capture.h"
#include "recording_library.h"
#include "stderr_capture.h"

#include <QtTest>

#include <optional>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using tolviklib::Binding;
using tolviklib::CallingConvention;
using tolviklib::LibraryChoice;

Q_DECLARE_METATYPE(CallingConvention)

namespace {

// An absolute folder of this platform: Windows's have a drive.
#ifdef Q_OS_WIN
const QString ABSOLUTE_DIR = QStringLiteral("C:/tolvik");
#else
const QString ABSOLUTE_DIR = QStringLiteral("/opt/tolvik");
#endif

// The library file that the running platform loads, as the binding names it.
QString library_file(const QString &resource_dir, const QString &sub_folder = "linux",
                     const QString &file_name = "tolviklib.so")
{
    return QDir::toNativeSeparators(resource_dir + "/resources/" + sub_folder + "/" + file_name);
}

} // namespace

class TestTolviklib : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void choose_library_goes_by_system_and_pointer_width_data()
    {
        QTest::addColumn<QString>("system");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("known");
        QTest::addColumn<QString>("sub_folder");
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<CallingConvention>("convention");
        QTest::addColumn<QString>("info_line");

        const auto win32 = [](const char *row, const char *system, int width) {
            QTest::newRow(row) << QString::fromLatin1(system) << width << true << "win32"
                               << "tolviklib.dll" << CallingConvention::StdCall
                               << "Detected system is Win32";
        };
        const auto win64 = [](const char *row, const char *system, int width) {
            QTest::newRow(row) << QString::fromLatin1(system) << width << true << "win64"
                               << "tolviklib.dll" << CallingConvention::StdCall
                               << "Detected system is Win64";
        };
        const auto linux = [](const char *row, const char *system, int width) {
            QTest::newRow(row) << QString::fromLatin1(system) << width << true << "linux"
                               << "tolviklib.so" << CallingConvention::C
                               << "Detected system is Linux";
        };
        const auto unknown = [](const char *row, const char *system, int width) {
            QTest::newRow(row) << QString::fromLatin1(system) << width << false << QString()
                               << QString() << CallingConvention::C << QString();
        };

        win32("a 32-bit process on Windows looks in win32", "windows", 32);
        win64("a 64-bit process on Windows looks in win64", "windows", 64);
        win64("any other pointer width on Windows looks in win64", "windows", 16);
        win32("the system name is compared in lower case", "WINDOWS", 32);
        linux("Linux loads the Linux file", "linux", 64);
        linux("a 32-bit Linux process loads the same Linux file", "linux", 32);
        linux("a name that contains linux anywhere loads the Linux file", "gnu/Linux-x86", 64);
        linux("FreeBSD loads the Linux file", "freebsd", 64);
        linux("FreeBSD in capitals loads the Linux file", "FreeBSD", 64);
        unknown("a name that only begins with freebsd is unknown", "freebsd13", 64);
        unknown("a Windows kernel name other than windows is unknown", "winnt", 64);
        unknown("Darwin is unknown", "darwin", 64);
        unknown("an empty system name is unknown", "", 64);
    }

    void choose_library_goes_by_system_and_pointer_width()
    {
        QFETCH(QString, system);
        QFETCH(int, width);
        QFETCH(bool, known);

        const std::optional<LibraryChoice> choice = tolviklib::choose_library(system, width);
        QCOMPARE(choice.has_value(), known);
        if (!known)
            return;
        QTEST(choice->sub_folder, "sub_folder");
        QTEST(choice->file_name, "file_name");
        QTEST(choice->convention, "convention");
        QTEST(choice->info_line, "info_line");
    }

    void library_path_is_absolute_and_joined_data()
    {
        QTest::addColumn<QString>("resource_dir");
        QTest::addColumn<QString>("system");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("path");

        QTest::newRow("an absolute directory is kept")
            << ABSOLUTE_DIR << "linux" << 64 << ABSOLUTE_DIR + "/resources/linux/tolviklib.so";
        QTest::newRow("a trailing separator does not double")
            << ABSOLUTE_DIR + "/"
            << "windows" << 32 << ABSOLUTE_DIR + "/resources/win32/tolviklib.dll";
        QTest::newRow("a relative directory is made absolute")
            << "install"
            << "windows" << 64 << QDir::currentPath() + "/install/resources/win64/tolviklib.dll";
#ifdef Q_OS_WIN
        QTest::newRow("a folder without a drive is on the current drive")
            << "/tolvik"
            << "windows" << 64
            << QDir::currentPath().left(2) + "/tolvik/resources/win64/tolviklib.dll";
        QTest::newRow("backslashes separate as slashes do")
            << "C:\\tolvik\\"
            << "windows" << 64 << "C:/tolvik/resources/win64/tolviklib.dll";
#endif
    }

    void library_path_is_absolute_and_joined()
    {
        QFETCH(QString, resource_dir);
        QFETCH(QString, system);
        QFETCH(int, width);
        QFETCH(QString, path);
        const auto choice = tolviklib::choose_library(system, width);
        QVERIFY(choice);
        QCOMPARE(tolviklib::library_path(resource_dir, *choice), QDir::toNativeSeparators(path));
    }

    void a_binding_loads_only_the_file_of_its_platform_data()
    {
        QTest::addColumn<QString>("system");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("installed_in");
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<bool>("bound");
        QTest::addColumn<QString>("info_line");

        // On this machine any file that holds the stand-in loads, whatever its
        // name, so the Windows rows show which folder each platform looks in.
        QTest::newRow("Linux loads its file from linux")
            << "linux" << 64 << "linux"
            << "tolviklib.so" << true << "Detected system is Linux";
        QTest::newRow("FreeBSD loads the file from linux")
            << "freebsd" << 64 << "linux"
            << "tolviklib.so" << true << "Detected system is Linux";
        QTest::newRow("a 32-bit Windows process loads from win32")
            << "windows" << 32 << "win32"
            << "tolviklib.dll" << true << "Detected system is Win32";
        QTest::newRow("a 32-bit Windows process does not fall back to win64")
            << "windows" << 32 << "win64"
            << "tolviklib.dll" << false << "Detected system is Win32";
        QTest::newRow("a 64-bit Windows process loads from win64")
            << "windows" << 64 << "win64"
            << "tolviklib.dll" << true << "Detected system is Win64";
        QTest::newRow("a 64-bit Windows process does not fall back to win32")
            << "windows" << 64 << "win32"
            << "tolviklib.dll" << false << "Detected system is Win64";
        QTest::newRow("Linux does not take a library of another file name")
            << "linux" << 64 << "linux"
            << "libtolviklib.so.1" << false << "Detected system is Linux";
        QTest::newRow("Linux does not take a lib-prefixed file beside the missing one")
            << "linux" << 64 << "linux"
            << "libtolviklib.so" << false << "Detected system is Linux";
    }

    void a_binding_loads_only_the_file_of_its_platform()
    {
        QFETCH(QString, system);
        QFETCH(int, width);
        QFETCH(QString, installed_in);
        QFETCH(QString, file_name);
        QFETCH(bool, bound);
        QFETCH(QString, info_line);

        QTemporaryDir resources;
        QVERIFY(resources.isValid());
        QVERIFY(install_device_library(RECORDING_TOLVIKLIB_PATH, resources.path(), installed_in,
                                       file_name));
        LogCapture log;
        Problem problem;
        const auto binding = Binding::load(resources.path(), system, width, &problem);

        QCOMPARE(binding && binding->is_bound(), bound);
        QCOMPARE(log.entries(), QStringList {"INFO - " + info_line});
        if (!bound) {
            // No binding at all, so no entry point of one.
            QVERIFY(!binding);
            return;
        }
        QCOMPARE(problem.message, QString());
        QVERIFY(binding->qarn_firmware_update && binding->qarn_write_key
                && binding->qarn_write_ident);
    }

    void each_entry_point_is_bound_to_its_own_name()
    {
        QTemporaryDir resources;
        QVERIFY(install_device_library(RECORDING_TOLVIKLIB_PATH, resources.path(), "linux",
                                       "tolviklib.so"));
        Problem problem;
        const auto binding = Binding::load(resources.path(), QStringLiteral("linux"), 64, &problem);
        QVERIFY2(binding && binding->is_bound(), qPrintable(problem.message));
        RecordingLibrary recording(resources.path() + "/resources/linux/tolviklib.so");
        QVERIFY2(recording.is_loaded(), qPrintable(recording.error()));

        const unsigned char image[] = {1, 2};
        recording.set_result(-7);
        QCOMPARE(binding->qarn_firmware_update("u", image, 2), -7);
        QCOMPARE(recording.entry(), QByteArray("qarn_firmware_update"));
        recording.set_result(3);
        QCOMPARE(binding->qarn_write_key("u", "k"), 3);
        QCOMPARE(recording.entry(), QByteArray("qarn_write_key"));
        recording.set_result(0);
        QCOMPARE(binding->qarn_write_ident("u", "k", 4000000000u, "v"), 0);
        QCOMPARE(recording.entry(), QByteArray("qarn_write_ident"));
        QCOMPARE(recording.serial_number(), 4000000000u);
        QCOMPARE(recording.calls(), 3);
    }

    void a_missing_file_fails_with_the_loaders_reason_after_the_info_line()
    {
        QTemporaryDir resources;
        LogCapture log;
        Problem problem;
        const auto binding = Binding::load(resources.path(), QStringLiteral("linux"), 64, &problem);

        QVERIFY(!binding);
        QCOMPARE(log.entries(), QStringList {"INFO - Detected system is Linux"});
        QCOMPARE(problem.message,
                 "Cannot load library " + library_file(resources.path())
                     + ": No such file or directory");
    }

    void what_stands_in_place_of_the_library_file_is_named_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");

        QTest::newRow("a directory is reported as a directory") << "directory"
                                                                << "Is a directory";
#ifdef Q_OS_UNIX // Windows has no FIFOs among its files
        QTest::newRow("a FIFO is reported unopened, for an open would wait on it")
            << "fifo"
            << "Not a regular file";
#endif
#ifdef Q_OS_WIN
        // What QFile::link makes there: a shortcut file, which the loader reads.
        QTest::newRow("a shortcut to nothing is a file that is no library: the loader's reason")
            << "dangling link" << QString();
#else
        QTest::newRow("a link to nothing is reported as a missing file")
            << "dangling link"
            << "No such file or directory";
#endif
    }

    void what_stands_in_place_of_the_library_file_is_named()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);

        QTemporaryDir resources;
        QVERIFY(QDir().mkpath(resources.path() + "/resources/linux"));
        const QString path = resources.path() + "/resources/linux/tolviklib.so";
        if (kind == "directory")
            QVERIFY(QDir().mkdir(path));
#ifdef Q_OS_UNIX
        if (kind == "fifo")
            QVERIFY(test_files::make_fifo(path));
#endif
        if (kind == "dangling link")
            QVERIFY(QFile::link(resources.path() + "/nothing", path));

        LogCapture log;
        Problem problem;
        const auto binding = Binding::load(resources.path(), QStringLiteral("linux"), 64, &problem);
        QVERIFY(!binding);
        QCOMPARE(log.entries(), QStringList {"INFO - Detected system is Linux"});
        const QString prefix = "Cannot load library " + QDir::toNativeSeparators(path) + ": ";
        if (reason.isEmpty())
            QVERIFY2(problem.message.startsWith(prefix) && problem.message.size() > prefix.size(),
                     qPrintable(problem.message));
        else
            QCOMPARE(problem.message, prefix + reason);
    }

    void a_file_that_is_no_library_fails_with_the_loaders_reason()
    {
        QTemporaryDir resources;
        QVERIFY(QDir().mkpath(resources.path() + "/resources/linux"));
        QFile text(resources.path() + "/resources/linux/tolviklib.so");
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write(QByteArray(4096, 'x'));
        text.close();

        Problem problem;
        const auto binding = Binding::load(resources.path(), QStringLiteral("linux"), 64, &problem);
        QVERIFY(!binding);
        // The loader's own words, which name the file and what is wrong with it.
        const QString prefix =
            "Cannot load library " + QDir::toNativeSeparators(text.fileName()) + ": ";
        QVERIFY2(problem.message.startsWith(prefix), qPrintable(problem.message));
#ifdef Q_OS_WIN
        // The system's text, which Wine and each Windows language word differently.
        QVERIFY2(problem.message.size() > prefix.size(), qPrintable(problem.message));
#else
        QVERIFY2(problem.message.contains("invalid ELF header"), qPrintable(problem.message));
#endif
    }

    void a_library_without_an_entry_point_fails_naming_it_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("missing");

        QTest::newRow("a library without the firmware update entry point")
            << RECORDING_TOLVIKLIB_WITHOUT_FIRMWARE_UPDATE_PATH << "qarn_firmware_update";
        QTest::newRow("a library without the key write entry point")
            << RECORDING_TOLVIKLIB_WITHOUT_WRITE_KEY_PATH << "qarn_write_key";
        QTest::newRow("a library without the identity write entry point")
            << RECORDING_TOLVIKLIB_WITHOUT_WRITE_IDENT_PATH << "qarn_write_ident";
    }

    void a_library_without_an_entry_point_fails_naming_it()
    {
        QFETCH(QString, library);
        QFETCH(QString, missing);

        QTemporaryDir resources;
        QVERIFY(install_device_library(library, resources.path(), "linux", "tolviklib.so"));
        Problem problem;
        const auto binding = Binding::load(resources.path(), QStringLiteral("linux"), 64, &problem);

        // No binding at all, so no entry point of one.
        QVERIFY(!binding);
        QCOMPARE(problem.message,
                 "Missing entry point " + missing + " in the device library "
                     + library_file(resources.path()));
    }

    void an_unexpected_os_fails_without_logging_or_loading()
    {
        QTemporaryDir resources;
        QVERIFY(install_device_library(RECORDING_TOLVIKLIB_PATH, resources.path(), "linux",
                                       "tolviklib.so"));
        LogCapture log;
        Problem problem;
        const auto binding =
            Binding::load(resources.path(), QStringLiteral("darwin"), 64, &problem);

        QVERIFY(!binding);
        QCOMPARE(problem.message, QStringLiteral("Unexpected OS"));
        QCOMPARE(log.entries(), QStringList());
    }

    // One function, because the process-wide binding can be made only once.
    void the_process_wide_binding_is_made_once()
    {
        QCOMPARE(tolviklib::binding(), nullptr);
        const auto running = tolviklib::choose_library(system_name(), pointer_width());
        QVERIFY(running);

        // A failed attempt reports the loader's reason, with the platform's
        // line already on the console, and leaves no binding behind.
        QTemporaryDir empty;
        Problem problem;
        {
            StderrCapture console;
            QVERIFY(console.is_valid());
            QVERIFY(!tolviklib::create_binding(empty.path(), &problem));
            QVERIFY2(console.lines().contains(" INFO - " + running->info_line + "\n"),
                     qPrintable(console.text()));
        }
        QVERIFY2(problem.message.contains("No such file"), qPrintable(problem.message));
        QCOMPARE(tolviklib::binding(), nullptr);

        QTemporaryDir resources;
        QVERIFY(install_device_library(RECORDING_TOLVIKLIB_PATH, resources.path(),
                                       running->sub_folder, running->file_name));
        problem = Problem();
        QVERIFY2(tolviklib::create_binding(resources.path(), &problem),
                 qPrintable(problem.message));
        const Binding *made = tolviklib::binding();
        QVERIFY(made && made->is_bound());

        // Once made it stays: a later call neither loads nor logs again.
        LogCapture log;
        QVERIFY(tolviklib::create_binding(empty.path(), &problem));
        QCOMPARE(tolviklib::binding(), made);
        QCOMPARE(log.entries(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestTolviklib)
#include "tst_tolviklib.moc"

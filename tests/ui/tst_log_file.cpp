// "Save log...": the log view's lines as plain UTF-8, written whole or not
// at all, to a file chosen in a dialog that opens in the remembered directory.

#include "settings/settings.h"
#include "tasks/task_queue.h"
#include "ui/log_file.h"
#include "ui/main_window.h"
#include "ui_fixture.h"

#include "test_files.h"

#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <memory>

using test_files::write_file;

// Each test gets a new installation directory from init(), so settings that one test's window
// writes are not there for the next.
class TestLogFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        _install = ui_fixture::new_installation();
        // When this fails in init(), Qt Test does not run the test itself, so the tests can use
        // _install without checking it.
        QVERIFY(_install);
    }
    void cleanup() { _install.reset(); }

    void text_files_end_their_lines_as_the_system_does_data();
    void text_files_end_their_lines_as_the_system_does();
    void save_log_writes_the_views_lines_as_utf8();
    void a_log_that_cannot_be_saved_is_reported_and_leaves_no_file_data();
    void a_log_that_cannot_be_saved_is_reported_and_leaves_no_file();
    void a_failed_save_is_told_in_a_message_box();
    void logs_are_offered_the_documents_folder_else_home();

private:
    std::unique_ptr<QTemporaryDir> _install;
    // A member, so it outlives the windows that the tests make as locals and that hold its
    // address.
    TaskQueue _queue;
};

void TestLogFile::text_files_end_their_lines_as_the_system_does_data()
{
    // The system is given by name instead of taken from the host, so that each rule is checked
    // wherever the tests run.
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("line_break");
    QTest::newRow("Windows ends lines in CR LF") << "windows"
                                                 << "\r\n";
    QTest::newRow("Linux ends lines in LF") << "linux"
                                            << "\n";
    // Stands for the names that have no rule of their own and get the fallback.
    QTest::newRow("any other system ends lines in LF") << "freebsd"
                                                       << "\n";
}

void TestLogFile::text_files_end_their_lines_as_the_system_does()
{
    QFETCH(QString, system);
    QFETCH(QString, line_break);
    QCOMPARE(text_line_break(system), line_break);
}

// Takes the whole way from the records in the view through the button and the dialog to the bytes
// on disk, then saves a second time to see which folder is offered.
void TestLogFile::save_log_writes_the_views_lines_as_utf8()
{
    auto window = ui_fixture::make_window(*_install, &_queue);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Through the view's own slot, as records arrive.
    window->write_log(LogRecord {"INFO", "2024-05-06 07:08:09,010",
                                 QString::fromUtf8("Starting firmware update\n\tCOM port: "
                                                   "com:///dev/ttyUSB0\n\tFirmware file: "
                                                   "Gr\u00fc\u00dfe \u2013 \u043a\U0001F511.cod")});
    // Level, time, message is the order in the record; the line reads time, level, message.
    window->write_log(LogRecord {"ERROR", "2024-05-06 07:08:10,020", "Fail"});
    // A no-break space must be saved as itself. QTextEdit's toPlainText() turns it into a plain
    // space, so text taken that way would differ from the bytes expected below.
    window->write_log(LogRecord {"INFO", "2024-05-06 07:08:11,030", "a\u00a0b"});

    QTemporaryDir target;
    const QString path = target.filePath(QStringLiteral("saved.log"));
    // Arranged before the click, which opens the dialog; the directory the dialog offered can be
    // read from seen afterwards.
    const auto seen = ui_fixture::answer_file_dialog(window.get(), path);
    // Made after the three records were written to the view, and expected to hold just the message
    // about the save.
    ui_fixture::LogLines log;
    QTest::mouseClick(window->button_save_log, Qt::LeftButton);

    // The user's own folder, not the program's (the demo's goes when it ends).
    QCOMPARE(seen->directory, default_log_directory());
    // Checked apart from the line above, which would also pass if the default directory were the
    // installation itself.
    QVERIFY(seen->directory != _install->path());
    // The bytes are written out so that the encoding is checked without Qt's own conversion: the u
    // umlaut is c3 bc, the key symbol the four bytes f0 9f 94 91. Two literals are broken off
    // after an escape because the "e" or "b" that follows is a hex digit and would be read as part
    // of it.
    const QByteArray expected =
        QByteArray("2024-05-06 07:08:09,010 INFO - Starting firmware update\n"
                   "\tCOM port: com:///dev/ttyUSB0\n"
                   "\tFirmware file: Gr\xc3\xbc\xc3\x9f"
                   "e \xe2\x80\x93 \xd0\xba\xf0\x9f\x94\x91.cod\n"
                   "2024-05-06 07:08:10,020 ERROR - Fail\n"
                   "2024-05-06 07:08:11,030 INFO - a\xc2\xa0"
                   "b\n");
    QCOMPARE(test_files::read_file(path), expected);
    // Only the file chosen: no temporary file is left beside it.
    QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList {"saved.log"});
    // Said where it went, in a line after those saved.
    QCOMPARE(log.lines, QStringList {"INFO - Log saved to " + QDir::toNativeSeparators(path)});
    // The next save offers the folder of the last.
    const auto seen_again =
        ui_fixture::answer_file_dialog(window.get(), target.filePath(QStringLiteral("again.log")));
    QTest::mouseClick(window->button_save_log, Qt::LeftButton);
    QCOMPARE(seen_again->directory, target.path());
    // Saving does not move where the other dialogs open.
    QVERIFY(window->close());
    // The whole of the settings is compared, so an added entry for the log's folder would fail
    // here as well as a changed dirname.
    QCOMPARE(get_params(_install->path()),
             (Params {{QStringLiteral("dirname"), _install->path()}}));
}

void TestLogFile::a_log_that_cannot_be_saved_is_reported_and_leaves_no_file_data()
{
    // Paths are relative to the test's temporary directory. The three rows fail for different
    // reasons: the parent is missing, the parent is a file, or the target itself is a directory.
    QTest::addColumn<QString>("path");
    QTest::newRow("a folder that does not exist") << "no such folder/saved.log";
    QTest::newRow("a path through a file") << "plain file/saved.log";
    QTest::newRow("a name that is a folder") << "folder";
}

void TestLogFile::a_log_that_cannot_be_saved_is_reported_and_leaves_no_file()
{
    QFETCH(QString, path);
    QTemporaryDir target;
    // Has content so that the end of the test can tell an untouched file from one that was emptied
    // or replaced.
    QVERIFY(write_file(target.filePath(QStringLiteral("plain file")), "kept"));
    QVERIFY(QDir(target.path()).mkpath(QStringLiteral("folder")));
    // Folders are listed as well as files, so a parent directory created on the way to a failed
    // write would show up as a difference.
    const QStringList before =
        QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    Problem problem;
    QVERIFY(!write_file_atomically(target.filePath(path), "log line\n", &problem));
    // A false result alone is not enough; the caller needs words to show the user.
    QVERIFY(!problem.message.isEmpty());
    QCOMPARE(QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    QCOMPARE(test_files::read_file(target.filePath(QStringLiteral("plain file"))),
             QByteArray("kept"));
}

// Two dialogs follow each other here. The answer to the second is arranged from the callback of
// the first, and both callbacks write to locals of this function, which stays alive until the text
// has come.
void TestLogFile::a_failed_save_is_told_in_a_message_box()
{
    auto window = ui_fixture::make_window(*_install, &_queue);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    ui_fixture::LogLines log;
    QTemporaryDir target;
    const QString path = target.filePath(QStringLiteral("missing folder/saved.log"));
    QString title, text;
    // The message box comes once the file dialog has gone.
    ui_fixture::answer_file_dialog(window.get(), path, [&] {
        ui_fixture::answer_modal_dialog(window.get(), [&](QWidget *dialog) {
            // Title and text are read before the box is closed. Another kind of dialog leaves text
            // empty, and the wait below then fails.
            if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
                title = box->windowTitle();
                text = box->text();
            }
            // Closes whatever dialog came, since a modal one left open would go on blocking the
            // window.
            dialog->close();
        });
    });
    QTest::mouseClick(window->button_save_log, Qt::LeftButton);
    // The box may come after the click has returned, so the event loop is kept running until its
    // text is there.
    QTRY_VERIFY(!text.isEmpty());
    QCOMPARE(title, QStringLiteral("Save log"));
    // Only the start is fixed; the reason that may follow depends on the system.
    QVERIFY2(text.startsWith(QStringLiteral("The log could not be saved to ")
                             + QDir::toNativeSeparators(path)),
             qPrintable(text));
    // A failed save must not also add a line to the log.
    QCOMPARE(log.lines, QStringList());
}

void TestLogFile::logs_are_offered_the_documents_folder_else_home()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows takes the documents folder from the user's profile, not from HOME");
#endif
    QTemporaryDir home;
    // Both variables belong to the whole process, so they are kept to be put back for whatever
    // runs after this.
    const QByteArray saved_home = qgetenv("HOME");
    const QByteArray saved_config = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    // On Linux, Qt reads the name of the documents folder from user-dirs.dirs in this directory.
    // Pointing it into the empty home keeps the real user's setting out of the result.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
    // Asked once before the folder exists and once after, so the two results differ by nothing but
    // the folder.
    const QString without_documents = default_log_directory();
    QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Documents")));
    const QString with_documents = default_log_directory();
    // Put back before the comparisons, because a failing QCOMPARE returns from the function at
    // once.
    qputenv("HOME", saved_home);
    qputenv("XDG_CONFIG_HOME", saved_config);
    // qgetenv gives an empty value for a variable that was not set, and qputenv would leave it set
    // but empty; removing it restores the unset state.
    if (saved_config.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");

    QCOMPARE(without_documents, home.path());
    QCOMPARE(with_documents, home.filePath(QStringLiteral("Documents")));
}

QTEST_MAIN(TestLogFile)
#include "tst_log_file.moc"

// The firmware details beside the firmware field: the digest itself, and the
// label that shows it once the field's text has settled, off the interface
// thread.

#include "ui/firmware_info.h"

#include "fifo.h"
#include "log_capture.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include <atomic>

namespace {

using test_files::write_file;

// Bytes 0, 7, 14 and so on, modulo 256: index 37 gives 259, stored as 3. As 7 and 256 share no
// factor, all 256 values occur before the sequence repeats.
QByteArray pattern(int size)
{
    // Left uninitialised because the loop writes each byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7) % 256);
    return bytes;
}

// How bright a colour is, 0 to 255.
int lightness(const QColor &colour)
{
    return colour.toHsl().lightness();
}

} // namespace

// Each test builds its FirmwareInfo as a local variable on the field and label that init() makes.
// It is therefore gone before cleanup() deletes the two widgets.
class TestFirmwareInfo : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void the_digest_is_sha256_of_the_whole_file_data();
    void the_digest_is_sha256_of_the_whole_file();
    void a_file_that_cannot_be_sent_says_why_data();
    void a_file_that_cannot_be_sent_says_why();
    void a_cancelled_digest_stops();

    void the_label_shows_size_and_the_digest_start_once_the_text_settles();
    void an_unreadable_file_shows_why_in_grey_without_a_log_line();
    void typing_a_path_digests_once_and_never_on_the_interface_thread();
    void a_result_for_an_older_text_is_dropped();
    void an_emptied_field_shows_nothing();
    void coming_back_to_the_file_under_way_keeps_its_digest();

private:
    // Lives as long as the test object, so abc.cod is written once and the files of one test are
    // still there for the next.
    QTemporaryDir _dir;
    QLineEdit *_field = nullptr;
    QLabel *_label = nullptr;
    QWidget *_host = nullptr;
};

void TestFirmwareInfo::initTestCase()
{
    QVERIFY(_dir.isValid());
    QVERIFY(write_file(_dir.filePath(QStringLiteral("abc.cod")), "abc"));
}

void TestFirmwareInfo::init()
{
    // The host is the parent of both widgets and is never shown.
    _host = new QWidget;
    _field = new QLineEdit(_host);
    _label = new QLabel(_host);
}

void TestFirmwareInfo::cleanup()
{
    // Deletes the field and the label with it; init() sets all three pointers anew before the next
    // test.
    delete _host;
}

void TestFirmwareInfo::the_digest_is_sha256_of_the_whole_file_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("sha256");
    QTest::newRow("a three-byte file")
        << QByteArray("abc")
        << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // An empty file is no error: it has the size 0 and the digest of no bytes.
    QTest::newRow("an empty file")
        << QByteArray()
        << QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // 5 * 1024 * 1024 / 2 is 2621440 bytes.
    QTest::newRow("a file of two and a half MiB, read in several chunks")
        << pattern(5 * 1024 * 1024 / 2)
        << QByteArray("54888a35043b1e495c75d85dba05bdb5dcee2cbb01e0e4ee3cf7582fbf5925fc");
}

void TestFirmwareInfo::the_digest_is_sha256_of_the_whole_file()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, sha256);
    const QString path = _dir.filePath(QStringLiteral("image.cod"));
    QVERIFY(write_file(path, content));
    const std::atomic_bool cancelled(false);
    Problem problem;
    const std::optional<FirmwareDigest> digest = digest_firmware_file(path, cancelled, &problem);
    // On success the digest is set and the problem's message stays empty.
    QCOMPARE(problem.message, QString());
    QVERIFY(digest);
    QCOMPARE(digest->size, qint64(content.size()));
    QCOMPARE(digest->sha256_hex, sha256);
}

void TestFirmwareInfo::a_file_that_cannot_be_sent_says_why_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    QTest::newRow("a path that names nothing") << "missing.cod"
                                               << "No such file";
    QTest::newRow("a folder") << "folder"
                              << "A folder, not a file";
#ifdef Q_OS_UNIX // Windows has no named pipes among its files
    // Opening a pipe for reading waits until somebody writes, so the kind of file must be checked
    // before it is opened.
    QTest::newRow("a named pipe, which is never opened") << "pipe"
                                                         << "Not a regular file";
#endif
    // Both sizes read 2.0 GiB because the file is a single byte over the limit and the text is
    // rounded to one decimal.
    QTest::newRow("a file too large for the device, which is never read")
        << "huge.cod"
        << "Too large for the device: 2.0 GiB; the largest is 2.0 GiB";
}

void TestFirmwareInfo::a_file_that_cannot_be_sent_says_why()
{
    QFETCH(QString, name);
    QFETCH(QString, error);
    const QString path = _dir.filePath(name);
    if (name == QLatin1String("folder"))
        QVERIFY(QDir(_dir.path()).mkpath(name));
#ifdef Q_OS_UNIX
    // The directory outlives the test, so the pipe is made only if it is not there yet.
    if (name == QLatin1String("pipe") && !QFile::exists(path))
        QVERIFY(test_files::make_fifo(path));
#endif
    if (name == QLatin1String("huge.cod")) {
        // Sparse: one byte past the largest image, without writing 2 GiB.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Widened before the addition, since INT32_MAX + 1 overflows an int. The size is
        // 2147483648 bytes.
        QVERIFY(file.resize(qint64(INT32_MAX) + 1));
    }
    const std::atomic_bool cancelled(false);
    Problem problem;
    const std::optional<FirmwareDigest> digest = digest_firmware_file(path, cancelled, &problem);
    QCOMPARE(problem.message, error);
    // No digest at all, so no part of one either.
    QVERIFY(!digest);
}

void TestFirmwareInfo::a_cancelled_digest_stops()
{
    // Set before the call, so the outcome does not depend on timing. The file itself is readable,
    // which leaves the flag as the only cause.
    const std::atomic_bool cancelled(true);
    Problem problem;
    const std::optional<FirmwareDigest> digest =
        digest_firmware_file(_dir.filePath(QStringLiteral("abc.cod")), cancelled, &problem);
    QCOMPARE(problem.message, QStringLiteral("Cancelled"));
    QVERIFY(!digest);
}

void TestFirmwareInfo::the_label_shows_size_and_the_digest_start_once_the_text_settles()
{
    FirmwareInfo info(_field, _label);
    _field->setText(_dir.filePath(QStringLiteral("abc.cod")));
    QCOMPARE(_label->text(), QString()); // nothing before the text has settled
    // Runs the event loop until the text matches or the time is up. The label shows the first 16
    // of the 64 hex digits; the tool tip has them all.
    QTRY_COMPARE(_label->text(), QStringLiteral("3 bytes \u00b7 SHA-256 ba7816bf8f01cfea\u2026"));
    QVERIFY(_label->toolTip().contains(
        QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")));
    QVERIFY(_label->toolTip().startsWith(QStringLiteral("3 bytes")));
}

void TestFirmwareInfo::an_unreadable_file_shows_why_in_grey_without_a_log_line()
{
    LogCapture log;
    FirmwareInfo info(_field, _label);
    // Taken before any file is named, as the measure for both later comparisons.
    const int normal = lightness(_label->palette().color(QPalette::WindowText));
    _field->setText(_dir.filePath(QStringLiteral("not there.cod")));
    QTRY_COMPARE(_label->text(), QStringLiteral("No such file"));
    QVERIFY2(lightness(_label->palette().color(QPalette::WindowText)) > normal + 40,
             qPrintable(_label->palette().color(QPalette::WindowText).name()));
    QCOMPARE(log.entries(), QStringList());

    // A readable file afterwards shows in the normal colour again.
    _field->setText(_dir.filePath(QStringLiteral("abc.cod")));
    QTRY_VERIFY(_label->text().startsWith(QStringLiteral("3 bytes")));
    QCOMPARE(lightness(_label->palette().color(QPalette::WindowText)), normal);
}

void TestFirmwareInfo::typing_a_path_digests_once_and_never_on_the_interface_thread()
{
    // Atomic because the digest function runs on another thread. These variables are declared
    // before the FirmwareInfo whose function refers to them, so they are destroyed after it.
    std::atomic_int calls(0);
    std::atomic_bool on_interface_thread(false);
    QThread *interface_thread = QThread::currentThread();
    // The last argument takes the place of the digest function. This one counts the calls and
    // notes their thread, then does the real work.
    FirmwareInfo info(_field, _label, nullptr,
                      [&](const QString &path, const std::atomic_bool &cancelled,
                          Problem *problem) -> std::optional<FirmwareDigest> {
                          ++calls;
                          if (QThread::currentThread() == interface_thread)
                              on_interface_thread = true;
                          return digest_firmware_file(path, cancelled, problem);
                      });
    // Key by key, as typed; the event loop runs between the keys.
    const QString path = _dir.filePath(QStringLiteral("abc.cod"));
    for (const QChar c : path) {
        QTest::keyClicks(_field, QString(c));
        QCoreApplication::processEvents();
    }
    QTRY_VERIFY(_label->text().startsWith(QStringLiteral("3 bytes")));
    // Waits beyond one more settling time, so that a late second digest would still be counted.
    QTest::qWait(FirmwareInfo::SETTLE_MS + 100);
    QCOMPARE(calls.load(), 1);
    QVERIFY(!on_interface_thread);
}

void TestFirmwareInfo::a_result_for_an_older_text_is_dropped()
{
    // The two semaphores hold the slow digest in place: the first tells the test that it has
    // begun, the second keeps it from ending until the test allows it.
    QSemaphore slow_started;
    QSemaphore slow_may_end;
    std::atomic_bool slow_saw_cancel(false);
    const QString slow = _dir.filePath(QStringLiteral("slow.cod"));
    const QString fast = _dir.filePath(QStringLiteral("abc.cod"));
    FirmwareInfo info(_field, _label, nullptr,
                      [&](const QString &path, const std::atomic_bool &cancelled,
                          Problem *problem) -> std::optional<FirmwareDigest> {
                          if (path == slow) {
                              slow_started.release();
                              slow_may_end.acquire();
                              // Read only after the field has moved on to the other file, so the
                              // flag must be set by now.
                              slow_saw_cancel = cancelled.load();
                              // A complete, plausible result returned in spite of the
                              // cancellation. Only the receiving side can keep it off the label.
                              FirmwareDigest stale;
                              stale.size = 999;
                              stale.sha256_hex = QByteArray(64, 'f');
                              return stale;
                          }
                          return digest_firmware_file(path, cancelled, problem);
                      });
    _field->setText(slow);
    // The text may change only once the slow digest is running; otherwise it might never start and
    // there would be no late result.
    QTRY_VERIFY(slow_started.available() > 0);
    _field->setText(fast);
    // The new file's digest arrives while the old one is still blocked, so it must not wait for
    // it.
    QTRY_VERIFY(_label->text().startsWith(QStringLiteral("3 bytes")));
    slow_may_end.release();
    QTRY_VERIFY(slow_saw_cancel);
    // Gives the late result time to reach the interface thread, where a wrong one would replace
    // the label.
    QTest::qWait(100);
    QVERIFY(_label->text().startsWith(QStringLiteral("3 bytes")));
    QVERIFY(!_label->toolTip().contains(QStringLiteral("ffff")));
}

void TestFirmwareInfo::an_emptied_field_shows_nothing()
{
    FirmwareInfo info(_field, _label);
    _field->setText(_dir.filePath(QStringLiteral("abc.cod")));
    QTRY_VERIFY(!_label->text().isEmpty());
    _field->clear();
    // Checked without running the event loop: emptying the field takes effect at once, not after
    // the settling time.
    QCOMPARE(_label->text(), QString());
    // Nor may a timer that was still running bring the old details back.
    QTest::qWait(FirmwareInfo::SETTLE_MS + 100);
    QCOMPARE(_label->text(), QString());
    QCOMPARE(_label->toolTip(), QString());
}

void TestFirmwareInfo::coming_back_to_the_file_under_way_keeps_its_digest()
{
    QSemaphore started;
    QSemaphore may_end;
    std::atomic_int calls(0);
    FirmwareInfo info(_field, _label, nullptr,
                      [&](const QString &path, const std::atomic_bool &cancelled,
                          Problem *problem) -> std::optional<FirmwareDigest> {
                          ++calls;
                          started.release();
                          // Keeps the first digest under way while the field is edited.
                          may_end.acquire();
                          return digest_firmware_file(path, cancelled, problem);
                      });
    const QString path = _dir.filePath(QStringLiteral("abc.cod"));
    _field->setText(path);
    QTRY_VERIFY(started.available() > 0);
    // A slip of the keyboard, taken back before the text settles.
    QTest::keyClick(_field, Qt::Key_X);
    QTest::keyClick(_field, Qt::Key_Backspace);
    QCOMPARE(_field->text(), path);
    // Longer than the settling time, so the field's text has been looked at again before the calls
    // are counted.
    QTest::qWait(FirmwareInfo::SETTLE_MS + 100);
    QCOMPARE(calls.load(), 1);
    // The digest is still held, so the label says that the work is going on.
    QCOMPARE(_label->text(), QStringLiteral("Reading the file\u2026"));
    may_end.release();
    // The function passes on the cancel flag, so had the edit cancelled the first digest, it would
    // have ended as Cancelled and not with the size.
    QTRY_VERIFY(_label->text().startsWith(QStringLiteral("3 bytes")));
}

QTEST_MAIN(TestFirmwareInfo)
#include "tst_firmware_info.moc"

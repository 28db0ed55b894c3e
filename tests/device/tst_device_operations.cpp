#include "device/device_operations.h"
#include "device/operation_report.h"
#include "device/tolviklib.h"
#include "secrets/secret_text.h"
#include "tasks/process_thread.h"
#include "tasks/task_queue.h"
#include "tasks/task_record.h"

#include "fifo.h"
#include "log_capture.h"
#include "recording_library.h"
#include "test_files.h"

#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(TaskRecord)

namespace {

const QString URL = QStringLiteral("com:///dev/ttyUSB0");
// Distinctive enough that any trace of it in a log line would be found.
const QString KEY = QStringLiteral("K3y-Secret-0f-Th3-Dev1ce");

// How many log records the capture held when the library was entered.
LogCapture *capture_at_call = nullptr;
int records_at_call = -1;

void note_call()
{
    records_at_call = capture_at_call ? capture_at_call->records.size() : -1;
}

QString start(const QStringList &lines)
{
    return QStringLiteral("INFO - ") + lines.join(QStringLiteral("\n\t"));
}

// Stands in for the main window: it only takes the advancement request.
class Window : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void increment_serial_number()
    {
        ++increments;
        thread_of_increment = QThread::currentThread();
        if (sequence)
            sequence->append(QStringLiteral("advance"));
    }

    int increments = 0;
    QThread *thread_of_increment = nullptr;
    QStringList *sequence = nullptr;
};

} // namespace

class TestDeviceOperations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(_recording.bind(RECORDING_TOLVIKLIB_PATH), qPrintable(_recording.error()));
        QVERIFY(_firmware.isValid());
    }

    void init()
    {
        _recording->reset();
        _recording->set_call_hook(&note_call);
        records_at_call = -1;
    }

    void each_operation_logs_its_start_the_wait_and_the_outcome_data()
    {
        QTest::addColumn<TaskRecord>("record");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QByteArray>("entry");

        const QString path = write_firmware("image.cod", QByteArray("\x7f\x00\x01", 3));
        QObject *no_window = nullptr;
        const QVariantList ident_args {QVariant::fromValue(no_window), URL, secret_value(KEY),
                                       qulonglong(1234), QStringLiteral("HW-2.1")};
        const QString update_start =
            start({"Starting firmware update", "COM port: " + URL, "Firmware file: image.cod"});
        const QString key_start = start({"Starting key setting", "COM port: " + URL});
        const QString ident_start =
            start({"Starting identificator and key setting", "COM port: " + URL,
                   "Serial number: 1234", "Hardware version: HW-2.1"});

        QTest::newRow("a firmware update that the library accepts ends with Ok")
            << TaskRecord {&update_firmware, {URL, path}} << 0
            << QStringList {update_start, "INFO - Please wait...", "INFO - Ok"}
            << QByteArray("qarn_firmware_update");
        QTest::newRow("a firmware update that the library refuses ends with Fail")
            << TaskRecord {&update_firmware, {URL, path}} << 5
            << QStringList {update_start, "INFO - Please wait...", "ERROR - Fail"}
            << QByteArray("qarn_firmware_update");
        QTest::newRow("a key write that the library accepts ends with Ok")
            << TaskRecord {&set_key, {URL, secret_value(KEY)}} << 0
            << QStringList {key_start, "INFO - Please wait...", "INFO - Ok"}
            << QByteArray("qarn_write_key");
        QTest::newRow("a key write with a negative result code ends with Fail")
            << TaskRecord {&set_key, {URL, secret_value(KEY)}} << -1
            << QStringList {key_start, "INFO - Please wait...", "ERROR - Fail"}
            << QByteArray("qarn_write_key");
        QTest::newRow("an identity write that the library accepts ends with Ok")
            << TaskRecord {&set_serial_number, ident_args} << 0
            << QStringList {ident_start, "INFO - Please wait...", "INFO - Ok"}
            << QByteArray("qarn_write_ident");
        QTest::newRow("an identity write that the library refuses ends with Fail")
            << TaskRecord {&set_serial_number, ident_args} << 1
            << QStringList {ident_start, "INFO - Please wait...", "ERROR - Fail"}
            << QByteArray("qarn_write_ident");
    }

    void each_operation_logs_its_start_the_wait_and_the_outcome()
    {
        QFETCH(TaskRecord, record);
        QFETCH(int, result);
        QFETCH(QStringList, log);
        QFETCH(QByteArray, entry);

        _recording->set_result(result);
        LogCapture capture;
        capture_at_call = &capture;
        record.task(record.args);
        capture_at_call = nullptr;

        QCOMPARE(capture.entries(), log);
        QCOMPARE(_recording->calls(), 1);
        QCOMPARE(_recording->entry(), entry);
        // Called after the start message and "Please wait...", before the outcome.
        QCOMPARE(records_at_call, 2);
        QCOMPARE(_recording->url(), URL.toUtf8());
        for (const QString &line : capture.messages())
            QVERIFY2(!line.contains(KEY), qPrintable(line));
    }

    void the_typed_operations_return_the_result_code_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("result");
        for (int operation = 0; operation < 3; ++operation) {
            const char *name[] = {"a firmware update", "a key write", "an identity write"};
            QTest::addRow("%s the library accepts returns 0", name[operation]) << operation << 0;
            QTest::addRow("%s the library refuses returns its code", name[operation])
                << operation << -6;
        }
    }

    void the_typed_operations_return_the_result_code()
    {
        QFETCH(int, operation);
        QFETCH(int, result);
        _recording->set_result(result);
        const QString path = write_firmware("image.cod", QByteArray("\x01", 1));
        std::optional<int32_t> code;
        if (operation == 0)
            code = update_firmware(URL, path);
        else if (operation == 1)
            code = set_key(URL, KEY);
        else
            code = set_serial_number(nullptr, URL, KEY, 7, QStringLiteral("1.0.0"));
        QCOMPARE(code, std::optional<int32_t>(result));
    }

    void an_operation_that_never_calls_the_library_returns_no_code()
    {
        QCOMPARE(update_firmware(URL, _firmware.filePath("missing.cod")), std::nullopt);
        QCOMPARE(set_serial_number(nullptr, URL, KEY, MAX_SERIAL_NUMBER + 1, "1.0.0"),
                 std::nullopt);
        QCOMPARE(_recording->calls(), 0);
    }

    void the_firmware_image_arrives_whole_data()
    {
        QTest::addColumn<QString>("relative_path");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("logged_name");

        QByteArray every_byte;
        for (int i = 0; i < 256; ++i)
            every_byte.append(char(i));
        QTest::newRow("an image holding zero bytes arrives with all of them")
            << "zeros.cod" << QByteArray("\x00\x00\xff\x00", 4) << "zeros.cod";
        QTest::newRow("an image of every byte value arrives unconverted")
            << "bytes.bin" << every_byte << "bytes.bin";
        QTest::newRow("line breaks in an image stay as they are")
            << "text.cod" << QByteArray("a\r\nb\nc\r") << "text.cod";
        QTest::newRow("an empty image arrives with length zero")
            << "empty.cod" << QByteArray() << "empty.cod";
        QTest::newRow("a path with directories logs only the file's own name")
            << "releases/2024 spring/device.v2.cod" << QByteArray(70000, '\x5a') << "device.v2.cod";
        QTest::newRow("a name without extension logs as it is")
            << "sub/FIRMWARE" << QByteArray("\x01") << "FIRMWARE";
    }

    void the_firmware_image_arrives_whole()
    {
        QFETCH(QString, relative_path);
        QFETCH(QByteArray, content);
        QFETCH(QString, logged_name);

        const QString path = write_firmware(relative_path, content);
        LogCapture capture;
        update_firmware(URL, path);

        QCOMPARE(capture.messages().value(0),
                 "Starting firmware update\n\tCOM port: " + URL
                     + "\n\tFirmware file: " + logged_name);
        QCOMPARE(_recording->calls(), 1);
        QCOMPARE(_recording->image_length(), content.size());
        QCOMPARE(_recording->image(), content);
        QVERIFY(!_recording->image_was_null());
    }

    void texts_reach_the_library_as_utf8_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("version");

        QTest::newRow("an ASCII key arrives as its bytes") << KEY << "1.0";
        QTest::newRow("a key outside ASCII arrives as its UTF-8 bytes")
            << QStringLiteral("ключ-€-\U0001F511") << QStringLiteral("ревизия Б");
        QTest::newRow("a key from a file keeps its line breaks")
            << QStringLiteral("line one\nline two\r\n") << "v";
        QTest::newRow("an empty hardware version arrives as an empty string") << KEY << QString();
    }

    void texts_reach_the_library_as_utf8()
    {
        QFETCH(QString, key);
        QFETCH(QString, version);

        set_key(URL, key);
        QCOMPARE(_recording->key(), key.toUtf8());
        QCOMPARE(_recording->key().size(), key.toUtf8().size());

        set_serial_number(nullptr, URL, key, 42, version);
        QCOMPARE(_recording->key(), key.toUtf8());
        QCOMPARE(_recording->version(), version.toUtf8());
        QCOMPARE(_recording->serial_number(), 42u);
        QCOMPARE(_recording->calls(), 2);
    }

    void the_serial_number_goes_as_its_value_data()
    {
        QTest::addColumn<qulonglong>("serial");
        QTest::addColumn<QString>("logged");

        // The window parses "0007" to 7; the number, not the text, travels.
        QTest::newRow("a number typed with leading zeros shows and goes without them")
            << qulonglong(7) << "7";
        QTest::newRow("zero is a serial number like any other") << qulonglong(0) << "0";
        QTest::newRow("the largest 32-bit value goes unchanged")
            << qulonglong(4294967295u) << "4294967295";
    }

    void the_serial_number_goes_as_its_value()
    {
        QFETCH(qulonglong, serial);
        QFETCH(QString, logged);

        LogCapture capture;
        set_serial_number(nullptr, URL, KEY, serial, QStringLiteral("A"));
        QVERIFY(capture.messages().value(0).contains("\n\tSerial number: " + logged + "\n\t"));
        QCOMPARE(_recording->calls(), 1);
        QCOMPARE(qulonglong(_recording->serial_number()), serial);
    }

    void a_serial_number_above_32_bits_is_refused()
    {
        Window window;
        LogCapture capture;
        set_serial_number(&window, URL, KEY, 4294967296ull, QStringLiteral("A"));

        QCOMPARE(capture.entries(),
                 QStringList({start({"Starting identificator and key setting", "COM port: " + URL,
                                     "Serial number: 4294967296", "Hardware version: A"}),
                              "INFO - Please wait...",
                              "ERROR - Serial number is too large: 4294967296; the largest is "
                              "4294967295",
                              "ERROR - Fail"}));
        QCOMPARE(_recording->calls(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(window.increments, 0);
    }

    void an_unreadable_firmware_file_is_reported_and_never_sent_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("make_unreadable");

        QTest::newRow("a missing file")
            << _firmware.filePath("absent.cod") << test_files::missing_file_reason() << false;
        QVERIFY(QDir(_firmware.path()).mkpath("folder.cod"));
        QTest::newRow("a directory")
            << _firmware.filePath("folder.cod") << "file to open is a directory" << false;
        QTest::newRow("a file without read permission")
            << write_firmware("locked.cod", "secret image") << "Permission denied" << true;
    }

    void an_unreadable_firmware_file_is_reported_and_never_sent()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        QFETCH(bool, make_unreadable);

        if (make_unreadable) {
            QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
            QFile probe(path);
            if (probe.open(QIODevice::ReadOnly))
                QSKIP("This user reads files whatever their permissions");
        }
        LogCapture capture;
        update_firmware(URL, path);

        QCOMPARE(capture.entries().mid(1),
                 QStringList({"INFO - Please wait...",
                              "ERROR - Cannot read firmware file: " + reason, "ERROR - Fail"}));
        QCOMPARE(_recording->calls(), 0);
    }

    void a_fifo_as_firmware_file_fails_without_waiting()
    {
        if (!test_files::have_fifos())
            QSKIP(test_files::NO_FIFOS);
        const QString path = _firmware.filePath("fifo.cod");
        QVERIFY(test_files::make_fifo(path));
        LogCapture capture;
        // The worker would wait in the open for ever, and the window stay busy.
        QVERIFY(
            test_files::returns_without_a_writer(path, [&path] { update_firmware(URL, path); }));
        QFile::remove(path);
        QTRY_COMPARE(
            capture.entries().mid(1),
            QStringList({"INFO - Please wait...",
                         "ERROR - Cannot read firmware file: not a regular file", "ERROR - Fail"}));
        QCOMPARE(_recording->calls(), 0);
    }

    void a_firmware_file_too_large_for_the_length_is_refused_unread()
    {
        // Sparse: it occupies no disk, and reading it would take 2 GiB of memory.
        QFile big(_firmware.filePath("huge.cod"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        if (!big.resize(qint64(2147483648)))
            QSKIP("The temporary file system cannot hold a sparse file of 2 GiB");
        big.close();

        LogCapture capture;
        update_firmware(URL, big.fileName());
        QFile::remove(big.fileName());

        QCOMPARE(capture.entries().mid(1),
                 QStringList({"INFO - Please wait...",
                              "ERROR - Firmware file is too large: 2147483648 bytes; the largest "
                              "is 2147483647",
                              "ERROR - Fail"}));
        QCOMPARE(_recording->calls(), 0);
    }

    void the_advancement_follows_ok_and_precedes_the_end_of_busy_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("sequence");

        const QString started = start({"Starting identificator and key setting", "COM port: " + URL,
                                       "Serial number: 9", "Hardware version: B"});
        QTest::newRow("a successful identity write asks for one advancement after Ok")
            << 0 << QStringList {"busy true", started,   "INFO - Please wait...",
                                 "INFO - Ok", "advance", "busy false"};
        QTest::newRow("a failed identity write asks for none")
            << 3
            << QStringList {"busy true", started, "INFO - Please wait...", "ERROR - Fail",
                            "busy false"};
    }

    void the_advancement_follows_ok_and_precedes_the_end_of_busy()
    {
        QFETCH(int, result);

        _recording->set_result(result);
        QStringList sequence;
        Window window;
        window.sequence = &sequence;
        SequenceLog log(&sequence);

        TaskQueue queue;
        ProcessThread worker(&queue);
        connect(&worker, &ProcessThread::in_process, &window, [&sequence](bool busy) {
            sequence.append(busy ? QStringLiteral("busy true") : QStringLiteral("busy false"));
        });
        queue.put(TaskRecord {
            &set_serial_number,
            {QVariant::fromValue<QObject *>(&window), URL, secret_value(KEY), qulonglong(9), "B"}});
        worker.start();
        QTRY_VERIFY_WITH_TIMEOUT(sequence.contains("busy false"), 10000);
        worker.stop();
        QVERIFY(worker.wait(10000));

        QTEST(sequence, "sequence");
        QCOMPARE(window.increments, result == 0 ? 1 : 0);
        if (result == 0)
            QCOMPARE(window.thread_of_increment, QThread::currentThread());
    }

    void the_advancement_is_queued_even_on_the_windows_own_thread()
    {
        Window window;
        set_serial_number(&window, URL, KEY, 10, QStringLiteral("B"));
        QCOMPARE(window.increments, 0);
        QTRY_COMPARE(window.increments, 1);
    }

    void a_window_stored_under_its_own_type_still_gets_the_request()
    {
        Window window;
        set_serial_number(QVariantList {QVariant::fromValue(&window), URL, secret_value(KEY),
                                        qulonglong(11), QStringLiteral("B")});
        QTRY_COMPARE(window.increments, 1);
    }

    void each_operation_reports_its_start_and_its_outcome_in_order_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("reports");

        const QString image = write_firmware("report.cod", "12345");
        const QString absent = _firmware.filePath("absent.cod");
        const QString firmware = "started Firmware update on /dev/ttyUSB0, 5 bytes";
        const QString key = "started Key write on /dev/ttyUSB0";
        const QString ident = "started Identity write on /dev/ttyUSB0, serial number 9, B";
        QTest::newRow("a firmware update the library takes reports success after Ok")
            << image << 0
            << QStringList {firmware, "INFO - Ok",
                            "finished Firmware update on /dev/ttyUSB0, 5 bytes: ok"};
        QTest::newRow("a firmware update the library refuses reports failure after Fail")
            << image << 2
            << QStringList {firmware, "ERROR - Fail",
                            "finished Firmware update on /dev/ttyUSB0, 5 bytes: failed"};
        QTest::newRow("a firmware file that cannot be read reports failure after Fail")
            << absent << 0
            << QStringList {
                   "started Firmware update on /dev/ttyUSB0, -1 bytes",
                   "ERROR - Cannot read firmware file: " + test_files::missing_file_reason(),
                   "ERROR - Fail", "finished Firmware update on /dev/ttyUSB0, -1 bytes: failed"};
        QTest::newRow("a key write the library takes reports success")
            << "key" << 0
            << QStringList {key, "INFO - Ok", "finished Key write on /dev/ttyUSB0: ok"};
        QTest::newRow("a key write the library refuses reports failure")
            << "key" << -1
            << QStringList {key, "ERROR - Fail", "finished Key write on /dev/ttyUSB0: failed"};
        QTest::newRow("an identity write the library takes reports what it wrote")
            << "ident" << 0
            << QStringList {ident, "INFO - Ok",
                            "finished Identity write on /dev/ttyUSB0, serial number 9, B: ok"};
        QTest::newRow("an identity write the library refuses reports failure")
            << "ident" << 1
            << QStringList {ident, "ERROR - Fail",
                            "finished Identity write on /dev/ttyUSB0, serial number 9, B: failed"};
    }

    void each_operation_reports_its_start_and_its_outcome_in_order()
    {
        QFETCH(QString, operation);
        QFETCH(int, result);
        QFETCH(QStringList, reports);

        _recording->set_result(result);
        QStringList sequence;
        SequenceLog log(&sequence);
        QObject receiver;
        const auto describe = [](const char *kind, const OperationReport &r) {
            QString text = QLatin1String(kind) + QLatin1Char(' ') + operation_name(r.operation)
                + QStringLiteral(" on ") + r.port();
            if (r.operation == DeviceOperation::FirmwareUpdate)
                text += QStringLiteral(", %1 bytes").arg(r.image_size);
            if (r.operation == DeviceOperation::IdentityWrite)
                text += QStringLiteral(", serial number %1, %2")
                            .arg(r.serial_number)
                            .arg(r.hardware_version);
            return text;
        };
        // Queued, as the window takes them.
        connect(
            &operation_signaller(), &OperationSignaller::started, &receiver,
            [&](const OperationReport &r) { sequence << describe("started", r); },
            Qt::QueuedConnection);
        connect(
            &operation_signaller(), &OperationSignaller::finished, &receiver,
            [&](const OperationReport &r) {
                sequence << describe("finished", r)
                        + (r.succeeded ? QStringLiteral(": ok") : QStringLiteral(": failed"));
            },
            Qt::QueuedConnection);

        TaskQueue queue;
        ProcessThread worker(&queue);
        connect(&worker, &ProcessThread::in_process, &receiver, [&sequence](bool busy) {
            sequence.append(busy ? QStringLiteral("busy true") : QStringLiteral("busy false"));
        });
        if (operation == "key")
            queue.put(TaskRecord {&set_key, {URL, secret_value(KEY)}});
        else if (operation == "ident")
            queue.put(TaskRecord {&set_serial_number,
                                  {QVariant::fromValue<QObject *>(nullptr), URL, secret_value(KEY),
                                   qulonglong(9), "B"}});
        else
            queue.put(TaskRecord {&update_firmware, {URL, operation}});
        worker.start();
        QTRY_VERIFY_WITH_TIMEOUT(sequence.contains("busy false"), 10000);
        worker.stop();
        QVERIFY(worker.wait(10000));

        // busy true, the start line, "Please wait...", then the reports and
        // lines of the row, and the end of busy last of all.
        QCOMPARE(sequence.first(), QStringLiteral("busy true"));
        QCOMPARE(sequence.at(2), QStringLiteral("INFO - Please wait..."));
        QCOMPARE(sequence.mid(3), reports + QStringList {"busy false"});
    }

private:
    // Log lines into the same sequence as the window's events, in arrival order.
    class SequenceLog : public QObject
    {
    public:
        explicit SequenceLog(QStringList *sequence) : _sequence(sequence)
        {
            tolvik_handler().add_slot(this, &SequenceLog::arrive);
        }
        void arrive(const LogRecord &r) { _sequence->append(r.level_name + " - " + r.message); }

    private:
        QStringList *_sequence;
    };

    QString write_firmware(const QString &relative_path, const QByteArray &content)
    {
        const QString path = _firmware.filePath(relative_path);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write(content);
        return path;
    }

    QTemporaryDir _firmware;
    RecordingFixture _recording;
};

QTEST_GUILESS_MAIN(TestDeviceOperations)
#include "tst_device_operations.moc"

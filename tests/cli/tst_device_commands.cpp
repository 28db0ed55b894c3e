// tolvik-cli's device commands in-process, through the seams: the recording
// stand-in for the device library, loaded through the real binding, and the
// port enumerator. No port and no root needed; what reaches the library, what
// the record keeps and each exit status are read back directly.

#include "cli/device_commands.h"
#include "cli/exit_status.h"
#include "device/serial_ports.h"
#include "device/tolviklib.h"
#include "record/production_record.h"

#include "command_fixture.h"
#include "fifo.h"
#include "log_capture.h"
#include "recording_library.h"
#include "test_files.h"
#include "test_ports.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The port that init binds for the whole run. Requests name it unless a test is about a port that
// is not listed, which then takes test_port(8).
const QString PORT = test_port(7);
const QString KEY = QStringLiteral("r\u00e9cording key\n");

// Byte i is (i * step) % 251. As 251 is prime, a step of 3 or 7 repeats only after 251 bytes,
// which fits no power-of-two block size, so a lost, repeated or shifted block changes the
// contents. With step 3, byte 83 is 249 and byte 84 is 1.
QByteArray pattern(int size, int step)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * step) % 251);
    return bytes;
}

// Puts other bytes into a file the moment the command asks the record for its
// row: after the file was looked at, before anything is sent. The log line
// arrives here directly, on the thread that writes it.
class ReplaceWhenReserving : public QObject
{
public:
    // Registers itself on construction, so it has to be built after the original file is written
    // and before the command runs.
    ReplaceWhenReserving(const QString &path, const QByteArray &bytes) : _path(path), _bytes(bytes)
    {
        tolvik_handler().add_slot(this, &ReplaceWhenReserving::record);
    }

    void record(const LogRecord &log_record)
    {
        // Tied to the wording of the log line: if that changes, replaced stays false and the test
        // fails instead of passing with the file untouched.
        if (log_record.message.startsWith(QLatin1String("Reserving a row")))
            replaced = test_files::write_file(_path, _bytes);
    }

    bool replaced = false;

private:
    QString _path;
    QByteArray _bytes;
};

} // namespace

// Each test builds a DeviceRequest, passes it to run_device_command, then reads what arrived in
// the recording library and opens the record file afresh for its rows. QObject has to be the first
// base, as moc requires.
class TestDeviceCommands : public QObject, public CommandFixture
{
    Q_OBJECT

private:
    // Makes the record in the test's folder with next as the number to hand out, and returns only
    // the path, so that the command opens the file itself.
    QString record_at(quint64 next)
    {
        const QString path = _dir->filePath("record.sqlite");
        auto record =
            ProductionRecord::open(path, ProductionRecord::OpenMode::CreateIfMissing, nullptr);
        record->set_next_serial(next, nullptr);
        return path;
    }

    // A record that cannot be opened gives an empty list. Callers that take first() need a row to
    // be there.
    static QVector<RecordRow> rows_of(const QString &path)
    {
        auto record = ProductionRecord::open(path, ProductionRecord::OpenMode::MustExist, nullptr);
        return record ? *record->rows(nullptr) : QVector<RecordRow>();
    }

    DeviceRequest ident_request(const QString &record) const
    {
        // The qualified name is needed: this one-argument function hides the base's, so a plain
        // call with two arguments would not compile.
        return CommandFixture::ident_request(record, "4.5.6");
    }

private Q_SLOTS:
    // Bound once for all tests. If this fails, QtTest runs none of them.
    void initTestCase() { QVERIFY2(bind(PORT), qPrintable(_recording.error())); }

    // Runs before each test and each data row. Later tests count on it to clear the call count and
    // the result code: the last row below sets 3, and the firmware test still expects a success.
    void init() { QVERIFY(start(KEY.toUtf8())); }

    void a_counted_identity_write_hands_the_library_the_records_number()
    {
        const QString record = record_at(123456);
        LogCapture capture;
        QCOMPARE(run_device_command(ident_request(record)), exit_status::ACCEPTED);
        QCOMPARE(_recording->entry(), QByteArray("qarn_write_ident"));
        QCOMPARE(_recording->url(), test_port_url(7));
        QCOMPARE(_recording->key(), KEY.toUtf8());
        QCOMPARE(_recording->serial_number(), 123456u);
        QCOMPARE(_recording->version(), QByteArray("4.5.6"));
        const RecordRow row = rows_of(record).first();
        QCOMPARE(row.outcome, QString("written"));
        QCOMPARE(row.port, PORT);
        // Looks for the key without its newline, which finds it in a log line whether or not the
        // newline was logged with it.
        for (const QString &message : capture.messages())
            QVERIFY2(!message.contains(KEY.trimmed()), qPrintable(message));
    }

    void the_library_result_code_decides_status_and_row_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("0 is written and status 0") << 0 << exit_status::ACCEPTED << "written";
        QTest::newRow("a negative code is failed and status 1")
            << -6 << exit_status::FAILED << "failed";
        QTest::newRow("a positive code is failed too") << 3 << exit_status::FAILED << "failed";
    }

    void the_library_result_code_decides_status_and_row()
    {
        QFETCH(int, code);
        QFETCH(int, status);
        QFETCH(QString, outcome);
        const QString record = record_at(10);
        _recording->set_result(code);
        LogCapture capture;
        QCOMPARE(run_device_command(ident_request(record)), status);
        const RecordRow row = rows_of(record).first();
        QCOMPARE(row.outcome, outcome);
        QCOMPARE(row.result_code, std::optional<qint64>(code));
        // The row keeps number 10 when the write failed as well, so a number once handed to the
        // library stays accounted for.
        QCOMPARE(row.serial_number, std::optional<quint64>(10));
        QCOMPARE(capture.entries().last(),
                 code == 0 ? QString("INFO - Ok") : QString("ERROR - Fail"));
    }

    void a_refused_input_reaches_neither_library_nor_record()
    {
        const QString record = record_at(10);
        DeviceRequest request = ident_request(record);
        // Two parts where three are wanted; everything else in the request stays valid, so the
        // version alone causes the refusal.
        request.hardware_version = "4.5";
        LogCapture capture;
        QCOMPARE(run_device_command(request), exit_status::REFUSED);
        // Compares the whole log, so a line about reserving a row would fail the test too.
        QCOMPARE(capture.entries(), QStringList {"WARNING - You must specify version"});
        QCOMPARE(_recording->calls(), 0);
        QVERIFY(rows_of(record).isEmpty());
    }

    void a_port_the_enumerator_does_not_list_is_refused()
    {
        DeviceRequest request = ident_request(QString());
        // A fixed number and no record leave the port as the only thing to refuse.
        request.serial_from_record = false;
        request.serial_number = "5";
        request.port = test_port(8);
        LogCapture capture;
        QCOMPARE(run_device_command(request), exit_status::REFUSED);
        QCOMPARE(capture.entries(), QStringList {"ERROR - Not available port"});
        QCOMPARE(_recording->calls(), 0);
    }

    void a_firmware_update_records_size_and_digest_of_what_it_sent()
    {
        const QString record = record_at(1);
        // The length is given because the image begins with a zero byte: without it the array
        // would end there and be empty.
        const QByteArray image("\x00\x01\x02\xff", 4);
        QVERIFY(test_files::write_file(_dir->filePath("fw.cod"), image));
        DeviceRequest request;
        request.operation = DeviceOperation::FirmwareUpdate;
        request.port = PORT;
        request.firmware_path = _dir->filePath("fw.cod");
        request.record = record;
        LogCapture capture;
        QCOMPARE(run_device_command(request), exit_status::ACCEPTED);
        QCOMPARE(_recording->image(), image);
        const RecordRow row = rows_of(record).first();
        QCOMPARE(row.operation, QString("firmware"));
        QCOMPARE(row.firmware_size, std::optional<qint64>(4));
        QCOMPARE(row.firmware_sha256.toLatin1(),
                 QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
        // A firmware row carries no serial number, even though the record has one ready.
        QVERIFY(!row.serial_number);
    }

    void a_write_without_a_record_touches_no_file()
    {
        DeviceRequest request;
        request.operation = DeviceOperation::KeyWrite;
        request.port = PORT;
        request.key_file = _dir->filePath("key.txt");
        LogCapture capture;
        QCOMPARE(run_device_command(request), exit_status::ACCEPTED);
        QCOMPARE(_recording->key(), KEY.toUtf8());
        // The complete list of files: key.txt comes from the fixture, and a record or a side file
        // of one would show up here.
        QCOMPARE(QDir(_dir->path()).entryList(QDir::Files), QStringList {"key.txt"});
    }

    void the_record_describes_the_bytes_sent_though_the_file_is_replaced()
    {
        const QString record = record_at(1);
        const QString path = _dir->filePath("fw.cod");
        const QByteArray image = pattern(65536, 3);
        QVERIFY(test_files::write_file(path, image));
        DeviceRequest request;
        request.operation = DeviceOperation::FirmwareUpdate;
        request.port = PORT;
        request.firmware_path = path;
        request.record = record;
        // Differs from the first image in length and from byte 1 on, so a size or digest taken
        // from the file a second time cannot match.
        ReplaceWhenReserving replace(path, pattern(70000, 7));
        LogCapture capture;
        QCOMPARE(run_device_command(request), exit_status::ACCEPTED);
        // Without this the test would also pass when no replacement took place.
        QVERIFY(replace.replaced);

        QCOMPARE(_recording->image(), image);
        const RecordRow row = rows_of(record).first();
        QCOMPARE(row.firmware_size, std::optional<qint64>(_recording->image_length()));
        QCOMPARE(row.firmware_sha256.toLatin1(),
                 QCryptographicHash::hash(_recording->image(), QCryptographicHash::Sha256).toHex());
    }

    void inputs_the_library_cannot_take_spend_no_number_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("refusal"); // empty: the device is written
        const QByteArray key = KEY.toUtf8();
        const QString too_long_key = "WARNING - Key must not exceed 4000 bytes in UTF-8";
        const QString too_long_version =
            "WARNING - Hardware version must not exceed 255 bytes in UTF-8";
        QTest::newRow("a key of 4000 bytes is written") << QByteArray(4000, 'k') << "4.5.6"
                                                        << "";
        QTest::newRow("a key of 4001 bytes is refused")
            << QByteArray(4001, 'k') << "4.5.6" << too_long_key;
        // 2001 characters would pass a limit counted in characters; the limit counts bytes.
        QTest::newRow("2001 letters of two bytes each are 4002 bytes, refused")
            << QString(2001, QChar(0xe9)).toUtf8() << "4.5.6" << too_long_key;
        // "1.2." is 4 bytes, and 251 more make exactly 255.
        QTest::newRow("a hardware version of 255 bytes is written")
            << key << "1.2." + QString(251, QLatin1Char('3')) << "";
        QTest::newRow("a hardware version of 256 bytes is refused")
            << key << "1.2." + QString(252, QLatin1Char('3')) << too_long_version;
        // The first part is 3 + 1 + 3 + 1 = 8 bytes and the 84 digits add 252: 260 bytes in only
        // 88 characters.
        QTest::newRow("digits of three bytes each make a short version too long")
            << key << QString::fromUtf8("१.२.") + QString(84, QChar(0x0969)) << too_long_version;
    }

    void inputs_the_library_cannot_take_spend_no_number()
    {
        QFETCH(QByteArray, key);
        QFETCH(QString, version);
        QFETCH(QString, refusal);
        const QString record = record_at(500);
        // Replaces the fixture's key file with this row's key.
        QVERIFY(test_files::write_key_file(_dir->filePath("key.txt"), key));
        DeviceRequest request = ident_request(record);
        request.hardware_version = version;
        LogCapture capture;
        const int status = run_device_command(request);
        if (refusal.isEmpty()) {
            QCOMPARE(status, exit_status::ACCEPTED);
            QCOMPARE(_recording->key(), key);
            QCOMPARE(rows_of(record).size(), 1);
            // An accepted write has used its number, so the checks below hold for refusals only.
            return;
        }
        QCOMPARE(status, exit_status::REFUSED);
        QCOMPARE(capture.entries(), QStringList {refusal});
        QCOMPARE(_recording->calls(), 0);
        QVERIFY(rows_of(record).isEmpty());
        auto opened =
            ProductionRecord::open(record, ProductionRecord::OpenMode::MustExist, nullptr);
        // Still 500: the refusal came before a number was taken, and the next device leaves no
        // gap.
        QCOMPARE(opened->next_serial(nullptr), std::optional<quint64>(500));
    }

    void a_file_that_would_block_is_refused_at_once_data()
    {
        QTest::addColumn<bool>("firmware");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("a FIFO as the key file")
            << false << "WARNING - Cannot read key file: not a regular file";
        QTest::newRow("a FIFO as the firmware file")
            << true << "ERROR - Cannot read firmware file: not a regular file";
    }

    // Opening a FIFO for reading normally waits until someone opens it for writing, so a command
    // that simply opened the file would hang here.
    void a_file_that_would_block_is_refused_at_once()
    {
        QFETCH(bool, firmware);
        QFETCH(QString, refusal);
        if (!test_files::have_fifos())
            QSKIP(test_files::NO_FIFOS);
        const QString fifo = _dir->filePath("fifo");
        QVERIFY(test_files::make_fifo(fifo));
        DeviceRequest request;
        request.operation = firmware ? DeviceOperation::FirmwareUpdate : DeviceOperation::KeyWrite;
        request.port = PORT;
        (firmware ? request.firmware_path : request.key_file) = fifo;
        LogCapture capture;
        int status = -1;
        QVERIFY(test_files::returns_without_a_writer(
            fifo, [&status, &request] { status = run_device_command(request); }));
        QCOMPARE(status, exit_status::REFUSED);
        // Retries while events are processed, since the log line may arrive after the call has
        // returned.
        QTRY_COMPARE(capture.entries(), QStringList {refusal});
        QCOMPARE(_recording->calls(), 0);
    }
};

// Gives the tests a QCoreApplication without a GUI. The .moc include after it is needed because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestDeviceCommands)
#include "tst_device_commands.moc"

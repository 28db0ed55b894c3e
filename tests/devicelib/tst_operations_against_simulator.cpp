// The tool's own device operations, end to end: task records on the real
// worker, the real binding loading the built device library from a temporary
// installation, the simulator on the other end of a pseudo-terminal, and the
// real main window following the worker's busy state.

#include "device/device_operations.h"
#include "device/tolviklib.h"
#include "secrets/secret_text.h"
#include "tasks/process_thread.h"
#include "tasks/task_queue.h"
#include "tasks/task_record.h"
#include "ui/main_window.h"

#include "log_capture.h"
#include "recording_library.h"
#include "simulator.h"
#include "test_files.h"
#include "ui_fixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

#include <memory>

namespace {

using test_files::write_file;

enum class Operation { Firmware, Key, Identity };

// What happens to the simulator while the operation runs.
enum class Fate {
    Stays, // it serves the whole call
    KilledMidway, // it dies while the call is under way
    GoneBefore, // it has been unplugged by the time the worker runs the task
};

// 64 KiB: zero bytes first, which a text buffer would cut short, then every
// byte value in turn.
QByteArray firmware_image()
{
    QByteArray image(64 * 1024, '\0');
    for (int i = image.size() / 2; i < image.size(); ++i)
        image[i] = static_cast<char>(i % 256);
    return image;
}

// Outside ASCII, up to four bytes a character, and a line break at its end as
// a key file gives it.
const QString KEY = QStringLiteral("Schl\u00fcssel \u2013 \u043a\u043b\u044e\u0447 \U0001F511\n");
const quint64 SERIAL_NUMBER = 4000000001u; // above the largest signed 32-bit number
const QString HARDWARE_VERSION = QStringLiteral("2.10.3");
const QString SERIAL_FIELD_TEXT = QStringLiteral("4000000001");

using test_files::read_file;

QString start_message(Operation operation, const QString &url)
{
    QStringList lines;
    switch (operation) {
    case Operation::Firmware:
        lines << "Starting firmware update"
              << "COM port: " + url << "Firmware file: image.cod";
        break;
    case Operation::Key:
        lines << "Starting key setting"
              << "COM port: " + url;
        break;
    case Operation::Identity:
        lines << "Starting identificator and key setting"
              << "COM port: " + url << "Serial number: " + QString::number(SERIAL_NUMBER)
              << "Hardware version: " + HARDWARE_VERSION;
        break;
    }
    return QStringLiteral("INFO - ") + lines.join(QStringLiteral("\n\t"));
}

QString banner_operation(Operation operation)
{
    switch (operation) {
    case Operation::Firmware:
        return QStringLiteral("Firmware update");
    case Operation::Key:
        return QStringLiteral("Key write");
    case Operation::Identity:
        return QStringLiteral("Identity write");
    }
    return QString();
}

// The file in which the simulator keeps what this operation writes.
const char *stored_file(Operation operation)
{
    switch (operation) {
    case Operation::Firmware:
        return "firmware.bin";
    case Operation::Key:
        return "key.bin";
    case Operation::Identity:
        return "ident.json";
    }
    return "";
}

} // namespace

Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Fate)

class TestOperationsAgainstSimulator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void each_operation_logs_its_outcome_and_ends_the_busy_state_data();
    void each_operation_logs_its_outcome_and_ends_the_busy_state();

private:
    TaskRecord record_for(Operation operation, const QString &url) const;
    void check_what_the_device_kept(Operation operation, const Simulator &simulator);
    // One entry per in_process delivery, taken right after the window has handled it.
    void note_busy_state(bool running);

    QTemporaryDir _install;
    QTemporaryDir _files;
    QString _firmware_path;
    TaskQueue _task_queue;
    std::unique_ptr<MainWindow> _window;
    std::unique_ptr<ProcessThread> _worker;
    std::unique_ptr<LogCapture> _capture;
    QStringList _busy_states;
};

void TestOperationsAgainstSimulator::initTestCase()
{
    // An installation as the tool finds it: the form beside the device library.
    QVERIFY(_install.isValid());
    QVERIFY(ui_fixture::install_gui(_install));
    QVERIFY(install_device_library(QStringLiteral(TOLVIKLIB_PATH), _install.path()));
    Problem problem;
    QVERIFY2(tolviklib::create_binding(_install.path(), &problem), qPrintable(problem.message));

    // In a folder of its own, so the start message has a path to cut off.
    QVERIFY(_files.isValid());
    QVERIFY(QDir(_files.path()).mkpath(QStringLiteral("firmware")));
    _firmware_path = _files.filePath(QStringLiteral("firmware/image.cod"));
    QVERIFY(write_file(_firmware_path, firmware_image()));

    _window = ui_fixture::make_window(_install, &_task_queue);
    QCOMPARE(_window->form_error(), QString());
    // Unticked, the advance after a successful identity write leaves the field
    // and the log alone, so every row can expect the same of both.
    _window->check_box_auto_increment->setChecked(false);
    _window->line_edit_serial_number->setText(SERIAL_FIELD_TEXT);
    tolvik_handler().add_slot(_window.get(), &MainWindow::write_log);

    // Wired as start-up wires it. The note is connected after the window, so
    // it runs after the window has handled the same delivery.
    _worker = std::make_unique<ProcessThread>(&_task_queue);
    connect(_worker.get(), &ProcessThread::in_process, _window.get(),
            &MainWindow::set_widgets_to_state);
    connect(_worker.get(), &ProcessThread::in_process, this,
            &TestOperationsAgainstSimulator::note_busy_state);
    _capture = std::make_unique<LogCapture>();
    _worker->start();
}

void TestOperationsAgainstSimulator::cleanupTestCase()
{
    if (_worker) {
        _worker->stop();
        QVERIFY(_worker->wait(10000));
    }
}

void TestOperationsAgainstSimulator::init()
{
    _capture->clear();
    _busy_states.clear();
    _window->text_edit_logs->clear();
}

void TestOperationsAgainstSimulator::note_busy_state(bool running)
{
    const QList<QWidget *> inputs {
        _window->group_box_com_settings, _window->group_box_firmware_update,
        _window->group_box_developer_mode, _window->button_update_firmware};
    int enabled = 0;
    for (const QWidget *widget : inputs)
        enabled += widget->isEnabled() ? 1 : 0;
    _busy_states << QStringLiteral("%1: %2 of 4 inputs enabled, after %3 log lines")
                        .arg(running ? "busy" : "idle")
                        .arg(enabled)
                        .arg(_capture->records.size());
}

TaskRecord TestOperationsAgainstSimulator::record_for(Operation operation, const QString &url) const
{
    // The values in the order and of the types the window's start commands use.
    switch (operation) {
    case Operation::Firmware:
        return TaskRecord {&update_firmware, {url, _firmware_path}};
    case Operation::Key:
        return TaskRecord {&set_key, {url, secret_value(KEY)}};
    case Operation::Identity:
        return TaskRecord {&set_serial_number,
                           {QVariant::fromValue<QObject *>(_window.get()), url, secret_value(KEY),
                            qulonglong(SERIAL_NUMBER), HARDWARE_VERSION}};
    }
    return TaskRecord {};
}

void TestOperationsAgainstSimulator::check_what_the_device_kept(Operation operation,
                                                                const Simulator &simulator)
{
    switch (operation) {
    case Operation::Firmware:
        QVERIFY(read_file(simulator.stored("firmware.bin")) == firmware_image());
        break;
    case Operation::Key:
        QCOMPARE(read_file(simulator.stored("key.bin")), KEY.toUtf8());
        break;
    case Operation::Identity: {
        const QJsonObject ident =
            QJsonDocument::fromJson(read_file(simulator.stored("ident.json"))).object();
        QCOMPARE(ident.value("serial_number").toDouble(), double(SERIAL_NUMBER));
        QCOMPARE(ident.value("hardware_version").toString(), HARDWARE_VERSION);
        QCOMPARE(ident.value("key_hex").toString().toLatin1(), KEY.toUtf8().toHex());
        break;
    }
    }
}

void TestOperationsAgainstSimulator::each_operation_logs_its_outcome_and_ends_the_busy_state_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<Fate>("fate");
    QTest::addColumn<QString>("outcome");

    const QStringList none;
    // Answers slowly enough that the simulator is surely killed mid-call.
    const QStringList slow_chunks {"--delay-ms", "100"};
    const QStringList slow_answer {"--delay-ms", "1000"};
    // Deaf after some chunks of the image; after the greeting (a 12-byte frame).
    const QStringList deaf_midway {"--drop-after", "20000"};
    const QStringList deaf_after_greeting {"--drop-after", "12"};

    QTest::newRow("a firmware update the device takes logs Ok")
        << Operation::Firmware << none << Fate::Stays << "Ok";
    QTest::newRow("a firmware update the device refuses logs Fail")
        << Operation::Firmware << QStringList {"--reject", "firmware"} << Fate::Stays << "Fail";
    QTest::newRow("a firmware update to a device that falls silent midway logs Fail")
        << Operation::Firmware << deaf_midway << Fate::Stays << "Fail";
    QTest::newRow("a firmware update to a device that dies mid-transfer logs Fail")
        << Operation::Firmware << slow_chunks << Fate::KilledMidway << "Fail";
    QTest::newRow("a firmware update to a device unplugged before the task runs logs Fail")
        << Operation::Firmware << none << Fate::GoneBefore << "Fail";

    QTest::newRow("a key write the device takes logs Ok")
        << Operation::Key << none << Fate::Stays << "Ok";
    QTest::newRow("a key write the device refuses logs Fail")
        << Operation::Key << QStringList {"--reject", "key"} << Fate::Stays << "Fail";
    QTest::newRow("a key write to a device that falls silent after the greeting logs Fail")
        << Operation::Key << deaf_after_greeting << Fate::Stays << "Fail";
    QTest::newRow("a key write to a device that dies before it answers logs Fail")
        << Operation::Key << slow_answer << Fate::KilledMidway << "Fail";
    QTest::newRow("a key write to a device unplugged before the task runs logs Fail")
        << Operation::Key << none << Fate::GoneBefore << "Fail";

    QTest::newRow("an identity write the device takes logs Ok")
        << Operation::Identity << none << Fate::Stays << "Ok";
    QTest::newRow("an identity write the device refuses logs Fail")
        << Operation::Identity << QStringList {"--reject", "ident"} << Fate::Stays << "Fail";
    QTest::newRow("an identity write to a device that falls silent after the greeting logs Fail")
        << Operation::Identity << deaf_after_greeting << Fate::Stays << "Fail";
    QTest::newRow("an identity write to a device that dies before it answers logs Fail")
        << Operation::Identity << slow_answer << Fate::KilledMidway << "Fail";
    QTest::newRow("an identity write to a device unplugged before the task runs logs Fail")
        << Operation::Identity << none << Fate::GoneBefore << "Fail";
}

void TestOperationsAgainstSimulator::each_operation_logs_its_outcome_and_ends_the_busy_state()
{
    QFETCH(Operation, operation);
    QFETCH(QStringList, options);
    QFETCH(Fate, fate);
    QFETCH(QString, outcome);

    // The URL names a link that the simulator removes when it ends cleanly, so
    // an unplugged device leaves nothing at that path, not even a terminal
    // number that another program could be given meanwhile.
    QTemporaryDir link_dir;
    QVERIFY(link_dir.isValid());
    const QString link = link_dir.filePath(QStringLiteral("ttyUSB0"));
    Simulator simulator;
    QVERIFY(simulator.start(options + QStringList {"--link", link}));
    const QString url = QString::fromLocal8Bit(url_of(link));
    if (fate == Fate::GoneBefore) {
        QVERIFY(simulator.stop());
        QVERIFY(!QFileInfo::exists(link));
    }

    _task_queue.put(record_for(operation, url));

    if (fate == Fate::KilledMidway) {
        if (operation == Operation::Firmware) {
            // The image is under way once its first chunk has reached the device.
            const QString part = simulator.stored("firmware.bin.part");
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(part).size() > 0, 10000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(
                _capture->messages().contains(QStringLiteral("Please wait...")), 10000);
        }
        QVERIFY(simulator.kill());
    }

    // Both ends of the busy state, each after the window has handled it.
    QTRY_COMPARE_WITH_TIMEOUT(_busy_states.size(), 2, 15000);

    const QString outcome_line =
        outcome == "Ok" ? QStringLiteral("INFO - Ok") : QStringLiteral("ERROR - Fail");
    const QStringList expected_log {start_message(operation, url),
                                    QStringLiteral("INFO - Please wait..."), outcome_line};
    QCOMPARE(_capture->entries(), expected_log);
    QVERIFY(!_capture->messages().join('\n').contains(KEY.trimmed()));
    // Busy before the first line, idle only after the outcome, and all four
    // inputs usable again whatever the outcome.
    QCOMPARE(_busy_states,
             QStringList({QStringLiteral("busy: 0 of 4 inputs enabled, after 0 log lines"),
                          QStringLiteral("idle: 4 of 4 inputs enabled, after 3 log lines")}));

    // What the user reads last in the log view.
    const QString last_line = _window->text_edit_logs->document()->lastBlock().text();
    QVERIFY2(last_line.endsWith(outcome_line), qPrintable(last_line));
    QCOMPARE(_window->line_edit_serial_number->text(), SERIAL_FIELD_TEXT);

    // The banner says the same, from the operation's own outcome.
    QString banner = (outcome == "Ok" ? QStringLiteral("OK") : QStringLiteral("FAIL"))
        + QStringLiteral(" \u2014 ") + banner_operation(operation) + QStringLiteral(" on ") + link;
    if (operation == Operation::Identity)
        banner += QStringLiteral(": serial number %1, hardware version %2")
                      .arg(SERIAL_NUMBER)
                      .arg(HARDWARE_VERSION);
    QCOMPARE(_window->label_result_banner->text(), banner);

    if (outcome == "Ok") {
        check_what_the_device_kept(operation, simulator);
        QVERIFY(simulator.stop());
    } else {
        // A failed write leaves nothing behind that could pass for a finished one.
        QVERIFY(!QFileInfo::exists(simulator.stored(stored_file(operation))));
    }
}

QTEST_MAIN(TestOperationsAgainstSimulator)
#include "tst_operations_against_simulator.moc"

// The whole road of each command: a button press in the real window, the task
// queue, the real worker thread and device binding, the recording stand-in of
// the device library, and back to the log view and the serial number field.

#include "device/operation_report.h"
#include "device/serial_ports.h"
#include "device/tolviklib.h"
#include "logs/logger.h"
#include "logs/logger_handler.h"
#include "recording_library.h"
#include "tasks/process_thread.h"
#include "tasks/task_queue.h"
#include "ui/combo_box_for_coms.h"
#include "ui/main_window.h"
#include "ui/result_banner.h"
#include "ui_fixture.h"

#include "test_files.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

using test_files::write_file;

// The log view's paragraphs, each line led by a time stamp shown without it.
QStringList view_lines(const QTextEdit *view)
{
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} "));
    QStringList lines;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
        lines << block.text().remove(stamp);
    return lines;
}

enum class Command { Update, Key, Identity };

} // namespace

Q_DECLARE_METATYPE(Command)

class TestWindowEndToEnd : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void firmware_update_from_press_to_device();
    void key_write_from_press_to_device();
    void identity_write_advances_the_serial_number_before_the_window_is_free();
    void a_failed_identity_write_never_advances();
    void an_identity_write_with_the_box_unticked_keeps_the_number();
    void two_presses_before_the_window_turns_busy_run_both_in_order();

    void the_banner_shows_the_outcome_the_operation_reported_data();
    void the_banner_shows_the_outcome_the_operation_reported();
    void a_refused_command_shows_no_banner();
    void the_banner_clears_when_the_next_task_starts();
    void the_elapsed_time_runs_while_the_device_works();
    void a_measured_update_gives_the_next_one_an_estimate();
    void closing_while_busy_says_when_the_window_can_close();

private:
    // Fills what command needs and returns its button.
    QPushButton *prepare(Command command);
    QLabel *status_text() const;
    // Presses button and waits until the worker has run tasks tasks and the
    // window has left the busy state again.
    void press_and_wait(QPushButton *button, int tasks = 1);

    QTemporaryDir _install;
    RecordingFixture _library;
    TaskQueue _queue;
    std::unique_ptr<MainWindow> _window;
    std::unique_ptr<ProcessThread> _worker;
    // Every in_process as the window received it, queued behind the log lines
    // of its task.
    QList<bool> _in_process;
};

void TestWindowEndToEnd::initTestCase()
{
    QVERIFY(_install.isValid());
    QVERIFY(ui_fixture::install_gui(_install));
    QVERIFY2(_library.bind(RECORDING_TOLVIKLIB_PATH, _install.path()),
             qPrintable(_library.error()));
}

void TestWindowEndToEnd::init()
{
    _library->reset();
    set_port_enumerator([] { return QStringList {"/dev/ttyUSB0", "/dev/ttyUSB1"}; });

    // Put together as start-up does: window, log view, worker, busy state.
    _window = ui_fixture::make_window(_install, &_queue);
    QCOMPARE(_window->form_error(), QString());
    _window->show();
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    tolvik_handler().add_slot(_window.get(), &MainWindow::write_log);
    _worker = std::make_unique<ProcessThread>(&_queue);
    connect(_worker.get(), &ProcessThread::in_process, _window.get(),
            &MainWindow::set_widgets_to_state);
    _in_process.clear();
    connect(_worker.get(), &ProcessThread::in_process, _window.get(),
            [this](bool running) { _in_process << running; });
    _worker->start();

    _window->combo_box_com_ports->showPopup();
    _window->combo_box_com_ports->hidePopup();
    _window->combo_box_com_ports->setCurrentIndex(1);
    QCOMPARE(_window->combo_box_com_ports->currentText(), QStringLiteral("/dev/ttyUSB1"));
    _window->group_box_developer_mode->setChecked(true);
}

void TestWindowEndToEnd::cleanup()
{
    // A test that failed while the device was held must not hold the worker.
    _library->release_calls();
    _worker->stop();
    QVERIFY(_worker->wait(30000));
    _worker.reset();
    _window.reset();
    set_port_enumerator({});
}

void TestWindowEndToEnd::press_and_wait(QPushButton *button, int tasks)
{
    // A button squeezed to no height takes no press: QTest's press goes to
    // the button itself, at its centre, and misses an empty rectangle.
    QVERIFY2(button->height() >= button->minimumSizeHint().height(),
             qPrintable(QStringLiteral("%1 is %2 pixels high")
                            .arg(button->objectName())
                            .arg(button->height())));
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(_in_process.size(), 2 * tasks, 30000);
    for (int i = 0; i < _in_process.size(); ++i)
        QCOMPARE(_in_process.at(i), i % 2 == 0);
    QVERIFY(_window->button_update_firmware->isEnabled());
}

void TestWindowEndToEnd::firmware_update_from_press_to_device()
{
    QTemporaryDir files;
    const QString image = files.filePath(QStringLiteral("image v2.cod"));
    QByteArray bytes;
    for (int i = 0; i < 70000; ++i)
        bytes.append(static_cast<char>(i * 7));
    QVERIFY(write_file(image, bytes));
    _window->line_edit_firmware->setText(image);

    press_and_wait(_window->button_update_firmware);

    QCOMPARE(_library->calls(), 1);
    QCOMPARE(_library->entry(), QByteArray("qarn_firmware_update"));
    QCOMPARE(_library->url(), QByteArray("com:///dev/ttyUSB1"));
    QCOMPARE(_library->image_length(), bytes.size());
    QVERIFY(_library->image() == bytes);
    QCOMPARE(view_lines(_window->text_edit_logs),
             (QStringList {"INFO - Starting firmware update", "\tCOM port: com:///dev/ttyUSB1",
                           "\tFirmware file: image v2.cod", "INFO - Please wait...", "INFO - Ok"}));
}

void TestWindowEndToEnd::key_write_from_press_to_device()
{
    const QString key = QString::fromUtf8("Schl\u00fcssel\n2");
    _window->enter_key(key);

    press_and_wait(_window->button_set_key);

    QCOMPARE(_library->entry(), QByteArray("qarn_write_key"));
    QCOMPARE(_library->url(), QByteArray("com:///dev/ttyUSB1"));
    QCOMPARE(_library->key(), key.toUtf8());
    const QStringList lines = view_lines(_window->text_edit_logs);
    QCOMPARE(lines,
             (QStringList {"INFO - Starting key setting", "\tCOM port: com:///dev/ttyUSB1",
                           "INFO - Please wait...", "INFO - Ok"}));
    QVERIFY(!_window->text_edit_logs->toPlainText().contains(QStringLiteral("Schl")));
}

void TestWindowEndToEnd::identity_write_advances_the_serial_number_before_the_window_is_free()
{
    _window->enter_key(QStringLiteral("k3y"));
    ui_fixture::type_text(_window->line_edit_serial_number, QStringLiteral("007"));
    ui_fixture::type_text(_window->line_edit_hardware_version, QStringLiteral("1.02.3"));
    _window->check_box_auto_increment->setChecked(true);

    // What the field holds at the moment the window leaves the busy state.
    std::optional<QString> serial_when_free;
    connect(_worker.get(), &ProcessThread::in_process, _window.get(), [&](bool running) {
        if (!running)
            serial_when_free = _window->line_edit_serial_number->text();
    });

    press_and_wait(_window->button_set_serial_and_version);

    QCOMPARE(_library->entry(), QByteArray("qarn_write_ident"));
    QCOMPARE(_library->url(), QByteArray("com:///dev/ttyUSB1"));
    QCOMPARE(_library->key(), QByteArray("k3y"));
    QCOMPARE(_library->serial_number(), 7u);
    QCOMPARE(_library->version(), QByteArray("1.02.3"));
    // Its own queued call may come after the fixture's, which press_and_wait waits for.
    QTRY_VERIFY(serial_when_free.has_value());
    QCOMPARE(*serial_when_free, QStringLiteral("8"));
    QCOMPARE(view_lines(_window->text_edit_logs),
             (QStringList {"INFO - Starting identificator and key setting",
                           "\tCOM port: com:///dev/ttyUSB1", "\tSerial number: 7",
                           "\tHardware version: 1.02.3", "INFO - Please wait...", "INFO - Ok",
                           "INFO - Serial number incremented"}));
}

void TestWindowEndToEnd::a_failed_identity_write_never_advances()
{
    _library->set_result(-5);
    _window->enter_key(QStringLiteral("k3y"));
    ui_fixture::type_text(_window->line_edit_serial_number, QStringLiteral("41"));
    ui_fixture::type_text(_window->line_edit_hardware_version, QStringLiteral("1.0.0"));
    _window->check_box_auto_increment->setChecked(true);

    // Any advance would have been queued before the end of the busy state.
    press_and_wait(_window->button_set_serial_and_version);

    QCOMPARE(_library->calls(), 1);
    QCOMPARE(_window->line_edit_serial_number->text(), QStringLiteral("41"));
    const QStringList lines = view_lines(_window->text_edit_logs);
    QCOMPARE(lines.last(), QStringLiteral("ERROR - Fail"));
    QVERIFY(!lines.contains(QStringLiteral("INFO - Serial number incremented")));
}

void TestWindowEndToEnd::an_identity_write_with_the_box_unticked_keeps_the_number()
{
    _window->enter_key(QStringLiteral("k3y"));
    ui_fixture::type_text(_window->line_edit_serial_number, QStringLiteral("41"));
    ui_fixture::type_text(_window->line_edit_hardware_version, QStringLiteral("1.0.0"));

    press_and_wait(_window->button_set_serial_and_version);

    QCOMPARE(_library->serial_number(), 41u);
    QCOMPARE(_window->line_edit_serial_number->text(), QStringLiteral("41"));
    QCOMPARE(view_lines(_window->text_edit_logs).last(), QStringLiteral("INFO - Ok"));
}

void TestWindowEndToEnd::two_presses_before_the_window_turns_busy_run_both_in_order()
{
    QTemporaryDir files;
    const QString first = files.filePath(QStringLiteral("first.cod"));
    const QString second = files.filePath(QStringLiteral("second.cod"));
    QVERIFY(write_file(first, "first image"));
    QVERIFY(write_file(second, "second"));

    // Both presses come before the event loop runs again, so before the
    // worker's in_process(true) can reach the window.
    _window->line_edit_firmware->setText(first);
    QTest::mouseClick(_window->button_update_firmware, Qt::LeftButton);
    _window->line_edit_firmware->setText(second);
    QTest::mouseClick(_window->button_update_firmware, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(_in_process.size(), 4, 30000);
    QCOMPARE(_in_process, (QList<bool> {true, false, true, false}));

    QCOMPARE(_library->calls(), 2);
    QCOMPARE(_library->image(), QByteArray("second"));
    const QStringList lines = view_lines(_window->text_edit_logs);
    QCOMPARE(lines,
             (QStringList {"INFO - Starting firmware update", "\tCOM port: com:///dev/ttyUSB1",
                           "\tFirmware file: first.cod", "INFO - Please wait...", "INFO - Ok",
                           "INFO - Starting firmware update", "\tCOM port: com:///dev/ttyUSB1",
                           "\tFirmware file: second.cod", "INFO - Please wait...", "INFO - Ok"}));
}

QPushButton *TestWindowEndToEnd::prepare(Command command)
{
    switch (command) {
    case Command::Update: {
        const QString image = _install.filePath(QStringLiteral("image.cod"));
        if (!write_file(image, QByteArray(70000, 'x')))
            return nullptr;
        _window->line_edit_firmware->setText(image);
        return _window->button_update_firmware;
    }
    case Command::Key:
        _window->enter_key(QStringLiteral("k3y"));
        return _window->button_set_key;
    case Command::Identity:
        _window->enter_key(QStringLiteral("k3y"));
        ui_fixture::type_text(_window->line_edit_serial_number, QStringLiteral("0042"));
        ui_fixture::type_text(_window->line_edit_hardware_version, QStringLiteral("1.02.3"));
        return _window->button_set_serial_and_version;
    }
    return nullptr;
}

// The status text as a whole: the bar cuts it to the room it has and keeps
// the whole in the tool tip.
QLabel *TestWindowEndToEnd::status_text() const
{
    return _window->findChild<QLabel *>(QStringLiteral("label_busy_operation"));
}

void TestWindowEndToEnd::the_banner_shows_the_outcome_the_operation_reported_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<int>("result_code");
    QTest::addColumn<QString>("banner");

    const QString port = QStringLiteral(" on /dev/ttyUSB1");
    const QString dash = QStringLiteral(" \u2014 ");
    QTest::newRow("a firmware update the device takes shows OK")
        << Command::Update << 0 << "OK" + dash + "Firmware update" + port;
    QTest::newRow("a firmware update the device refuses shows FAIL")
        << Command::Update << -3 << "FAIL" + dash + "Firmware update" + port;
    QTest::newRow("a key write the device takes shows OK")
        << Command::Key << 0 << "OK" + dash + "Key write" + port;
    QTest::newRow("a key write the device refuses shows FAIL")
        << Command::Key << 1 << "FAIL" + dash + "Key write" + port;
    QTest::newRow("an identity write the device takes shows OK with what was written")
        << Command::Identity << 0
        << "OK" + dash + "Identity write" + port + ": serial number 42, hardware version 1.02.3";
    QTest::newRow("an identity write the device refuses shows FAIL with what was sent")
        << Command::Identity << -1
        << "FAIL" + dash + "Identity write" + port + ": serial number 42, hardware version 1.02.3";
}

void TestWindowEndToEnd::the_banner_shows_the_outcome_the_operation_reported()
{
    QFETCH(Command, command);
    QFETCH(int, result_code);
    QFETCH(QString, banner);

    _library->set_result(result_code);
    QPushButton *button = prepare(command);
    QVERIFY(button);
    // The banner must be up by the time the window is free again.
    std::optional<QString> banner_when_free;
    connect(_worker.get(), &ProcessThread::in_process, _window.get(), [&](bool running) {
        if (!running)
            banner_when_free = _window->label_result_banner->text();
    });
    press_and_wait(button);

    // Each connection gets its own queued call: the worker may not have
    // posted this one yet when the fixture's has been delivered.
    QTRY_VERIFY(banner_when_free.has_value());
    QCOMPARE(*banner_when_free, banner);
    QCOMPARE(_window->label_result_banner->text(), banner);
    QVERIFY(_window->label_result_banner->isVisible());
    QCOMPARE(_window->label_result_banner->palette().color(QPalette::Window),
             result_code == 0 ? ResultBanner::OK_BACKGROUND : ResultBanner::FAIL_BACKGROUND);
    QCOMPARE(view_lines(_window->text_edit_logs).contains(QStringLiteral("ERROR - Fail")),
             result_code != 0);
}

void TestWindowEndToEnd::a_refused_command_shows_no_banner()
{
    ui_fixture::LogLines log;
    QTest::mouseClick(_window->button_update_firmware, Qt::LeftButton);
    QCOMPARE(log.lines, QStringList {"WARNING - You must specify firmware file"});
    QTest::qWait(100);
    QVERIFY(!_window->label_result_banner->isVisible());
    QCOMPARE(_window->label_result_banner->text(), QString());
    QVERIFY(!_window->progress_bar_busy->isVisible());
    QCOMPARE(_library->calls(), 0);
}

void TestWindowEndToEnd::the_banner_clears_when_the_next_task_starts()
{
    _library->set_result(-1);
    press_and_wait(prepare(Command::Key));
    QVERIFY(_window->label_result_banner->text().startsWith(QStringLiteral("FAIL")));

    _library->set_result(0);
    _library->hold_calls();
    QTest::mouseClick(_window->button_set_key, Qt::LeftButton);
    QVERIFY(_library->wait_for_held_call());
    QTRY_VERIFY(!_window->button_update_firmware->isEnabled());
    QVERIFY(!_window->label_result_banner->isVisible());
    QCOMPARE(_window->label_result_banner->text(), QString());
    _library->release_calls();
    QTRY_COMPARE_WITH_TIMEOUT(_in_process.size(), 4, 30000);
    QVERIFY(_window->label_result_banner->text().startsWith(QStringLiteral("OK")));
}

void TestWindowEndToEnd::the_elapsed_time_runs_while_the_device_works()
{
    QPushButton *button = prepare(Command::Update);
    _library->hold_calls();
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(_library->wait_for_held_call());

    // The worker is inside the library call now; the window keeps counting.
    QTRY_VERIFY(_window->progress_bar_busy->isVisible());
    QCOMPARE(_window->progress_bar_busy->minimum(), 0);
    QCOMPARE(_window->progress_bar_busy->maximum(), 0); // busy, no percentage
    QVERIFY(_window->label_elapsed_time->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(_window->label_elapsed_time->text(), QStringLiteral("0:01"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(_window->label_elapsed_time->text(), QStringLiteral("0:02"), 5000);
    const QString status = status_text()->toolTip();
    QVERIFY2(status.startsWith(QStringLiteral("Firmware update on /dev/ttyUSB1 \u2014 68.4 KiB")),
             qPrintable(status));
    QVERIFY2(!status.contains(QStringLiteral("left")), qPrintable(status));
    QVERIFY(!status.contains(QLatin1Char('%')));

    _library->release_calls();
    QTRY_COMPARE_WITH_TIMEOUT(_in_process.size(), 2, 30000);
    QVERIFY(!_window->progress_bar_busy->isVisible());
    QVERIFY(!_window->label_elapsed_time->isVisible());
    QVERIFY2(status_text()->toolTip().startsWith(
                 QStringLiteral("Firmware update on /dev/ttyUSB1 took 0:0")),
             qPrintable(status_text()->toolTip()));
}

void TestWindowEndToEnd::a_measured_update_gives_the_next_one_an_estimate()
{
    QPushButton *button = prepare(Command::Update);
    // A first update long enough for its pace to count.
    _library->hold_calls();
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(_library->wait_for_held_call());
    // Two ticks after the window knew the task, a full second of it has passed.
    QTRY_VERIFY(status_text()->toolTip().startsWith(QStringLiteral("Firmware update on")));
    const int seconds_then = _window->label_elapsed_time->text().section(':', 1).toInt();
    QTRY_COMPARE_WITH_TIMEOUT(_window->label_elapsed_time->text(),
                              QStringLiteral("0:%1").arg(seconds_then + 2, 2, 10, QLatin1Char('0')),
                              6000);
    _library->release_calls();
    QTRY_COMPARE_WITH_TIMEOUT(_in_process.size(), 2, 30000);

    _library->hold_calls();
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(_library->wait_for_held_call());
    QTRY_VERIFY(status_text()->toolTip().startsWith(
        QStringLiteral("Firmware update on /dev/ttyUSB1 \u2014 68.4 KiB \u2014 ")));
    const QString status = status_text()->toolTip();
    QVERIFY2(QRegularExpression(QStringLiteral(" \u2014 about \\d+:\\d\\d left \\(estimate\\)$"))
                 .match(status)
                 .hasMatch(),
             qPrintable(status));
    _library->release_calls();
    QTRY_COMPARE_WITH_TIMEOUT(_in_process.size(), 4, 30000);
}

void TestWindowEndToEnd::closing_while_busy_says_when_the_window_can_close()
{
    QPushButton *button = prepare(Command::Key);
    _library->hold_calls();
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(_library->wait_for_held_call());
    QTRY_VERIFY(!_window->button_update_firmware->isEnabled());

    QString shown;
    QTimer::singleShot(0, _window.get(), [&] {
        QTRY_VERIFY(QApplication::activeModalWidget());
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        shown = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    QVERIFY(!_window->close());
    QCOMPARE(shown, QStringLiteral("You need to wait for the update to complete"));
    QVERIFY2(status_text()->toolTip().endsWith(
                 QStringLiteral("the window can be closed once the device has finished")),
             qPrintable(status_text()->toolTip()));

    _library->release_calls();
    QTRY_COMPARE_WITH_TIMEOUT(_in_process.size(), 2, 30000);
    QVERIFY(_window->isVisible());
}

QTEST_MAIN(TestWindowEndToEnd)
#include "tst_window_end_to_end.moc"

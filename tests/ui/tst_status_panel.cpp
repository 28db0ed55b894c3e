// The status bar's parts while a task runs, driven by hand as the worker's
// in_process and the operations' reports would drive them.

#include "device/operation_report.h"
#include "ui/display_formats.h"
#include "ui/status_panel.h"

#include "operation_reports.h"

#include <QLabel>
#include <QProgressBar>
#include <QtTest>

#include <optional>

namespace {

using operation_reports::report;

} // namespace

class TestStatusPanel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void durations_read_as_minutes_and_seconds_data();
    void durations_read_as_minutes_and_seconds();
    void sizes_read_in_binary_units_data();
    void sizes_read_in_binary_units();
    void the_time_left_comes_from_a_measured_rate_data();
    void the_time_left_comes_from_a_measured_rate();

    void idle_shows_neither_bar_nor_time();
    void busy_shows_the_bar_the_operation_and_a_running_time_data();
    void busy_shows_the_bar_the_operation_and_a_running_time();
    void the_end_of_the_task_says_how_long_it_took();
    void a_refused_close_is_explained_until_the_task_ends();
    void a_text_longer_than_its_label_is_cut_and_whole_in_the_tool_tip();

private:
    QWidget *_host = nullptr;
    QLabel *_operation = nullptr;
    QProgressBar *_busy = nullptr;
    QLabel *_elapsed = nullptr;
    StatusPanel *_panel = nullptr;
};

void TestStatusPanel::init()
{
    _host = new QWidget;
    _operation = new QLabel(_host);
    // Room for every text of these tests; a narrow label is its own test.
    _operation->resize(800, 30);
    _busy = new QProgressBar(_host);
    _elapsed = new QLabel(_host);
    _panel = new StatusPanel(_operation, _busy, _elapsed, _host);
    _host->show();
}

void TestStatusPanel::cleanup()
{
    delete _host;
}

void TestStatusPanel::durations_read_as_minutes_and_seconds_data()
{
    QTest::addColumn<qint64>("milliseconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing yet is 0:00") << qint64(0) << "0:00";
    QTest::newRow("a part of a second still counts as none") << qint64(999) << "0:00";
    QTest::newRow("one second") << qint64(1000) << "0:01";
    QTest::newRow("seconds get two digits") << qint64(59999) << "0:59";
    QTest::newRow("a minute") << qint64(60000) << "1:00";
    QTest::newRow("minutes are not cut at the hour") << qint64(75 * 60000 + 3000) << "75:03";
    QTest::newRow("a negative time counts as none") << qint64(-5000) << "0:00";
}

void TestStatusPanel::durations_read_as_minutes_and_seconds()
{
    QFETCH(qint64, milliseconds);
    QFETCH(QString, text);
    QCOMPARE(format_duration(milliseconds), text);
}

void TestStatusPanel::sizes_read_in_binary_units_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("an empty file") << qint64(0) << "0 bytes";
    QTest::newRow("one byte") << qint64(1) << "1 byte";
    QTest::newRow("below a KiB in bytes") << qint64(1023) << "1023 bytes";
    QTest::newRow("one KiB") << qint64(1024) << "1.0 KiB";
    QTest::newRow("a firmware image") << qint64(70000) << "68.4 KiB";
    QTest::newRow("just below a MiB rounds up to it") << qint64(1048575) << "1.0 MiB";
    QTest::newRow("one GiB") << (qint64(1) << 30) << "1.0 GiB";
}

void TestStatusPanel::sizes_read_in_binary_units()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(format_byte_size(bytes), text);
}

void TestStatusPanel::the_time_left_comes_from_a_measured_rate_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<double>("rate");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<qint64>("left"); // -1: no estimate

    QTest::newRow("no rate measured gives no estimate")
        << qint64(1000) << 0.0 << qint64(0) << qint64(-1);
    QTest::newRow("an unknown size gives no estimate")
        << qint64(-1) << 10.0 << qint64(0) << qint64(-1);
    QTest::newRow("the whole time before anything elapsed")
        << qint64(10000) << 10.0 << qint64(0) << qint64(1000);
    QTest::newRow("less what has elapsed") << qint64(10000) << 10.0 << qint64(400) << qint64(600);
    QTest::newRow("past the estimate the rest is negative")
        << qint64(10000) << 10.0 << qint64(1500) << qint64(-500);
}

void TestStatusPanel::the_time_left_comes_from_a_measured_rate()
{
    QFETCH(qint64, size);
    QFETCH(double, rate);
    QFETCH(qint64, elapsed);
    QFETCH(qint64, left);
    const std::optional<qint64> result = remaining_milliseconds(size, rate, elapsed);
    if (left == -1 && (size < 0 || rate <= 0))
        QVERIFY(!result);
    else
        QCOMPARE(result.value_or(-12345), left);
}

void TestStatusPanel::idle_shows_neither_bar_nor_time()
{
    QVERIFY(!_busy->isVisible());
    QVERIFY(!_elapsed->isVisible());
    QCOMPARE(_operation->text(), QString());
}

void TestStatusPanel::busy_shows_the_bar_the_operation_and_a_running_time_data()
{
    QTest::addColumn<OperationReport>("started");
    QTest::addColumn<QString>("text");
    const QString dash = QStringLiteral(" \u2014 ");
    QTest::newRow("a firmware update shows its image size")
        << report(DeviceOperation::FirmwareUpdate, 3 * 1024 * 1024)
        << "Firmware update on /dev/ttyUSB3" + dash + "3.0 MiB";
    QTest::newRow("a firmware update of a file that is gone shows no size")
        << report(DeviceOperation::FirmwareUpdate, -1) << "Firmware update on /dev/ttyUSB3";
    QTest::newRow("a key write") << report(DeviceOperation::KeyWrite)
                                 << "Key write on /dev/ttyUSB3";
    QTest::newRow("an identity write")
        << report(DeviceOperation::IdentityWrite) << "Identity write on /dev/ttyUSB3";
}

void TestStatusPanel::busy_shows_the_bar_the_operation_and_a_running_time()
{
    QFETCH(OperationReport, started);
    QFETCH(QString, text);

    _panel->set_busy(true);
    QVERIFY(_busy->isVisible());
    QCOMPARE(_busy->maximum(), 0); // indeterminate
    QVERIFY(!_busy->isTextVisible());
    QCOMPARE(_elapsed->text(), QStringLiteral("0:00"));
    QCOMPARE(_operation->text(), QStringLiteral("Starting a device task"));

    _panel->task_started(started);
    QCOMPARE(_operation->text(), text);
    QTRY_COMPARE_WITH_TIMEOUT(_elapsed->text(), QStringLiteral("0:01"), 5000);
    QVERIFY(!_operation->text().contains(QLatin1Char('%')));
    _panel->set_busy(false);
}

void TestStatusPanel::the_end_of_the_task_says_how_long_it_took()
{
    _panel->set_busy(true);
    _panel->task_started(report(DeviceOperation::KeyWrite));
    _panel->task_finished(report(DeviceOperation::KeyWrite));
    _panel->set_busy(false);
    QVERIFY(!_busy->isVisible());
    QVERIFY(!_elapsed->isVisible());
    QCOMPARE(_operation->text(), QStringLiteral("Key write on /dev/ttyUSB3 took 0:00"));
}

void TestStatusPanel::a_refused_close_is_explained_until_the_task_ends()
{
    _panel->set_busy(true);
    _panel->task_started(report(DeviceOperation::IdentityWrite));
    _panel->note_close_refused();
    QCOMPARE(_operation->text(),
             QStringLiteral("Identity write on /dev/ttyUSB3 \u2014 the window can be closed once "
                            "the device has finished"));
    _panel->set_busy(false);
    QVERIFY(!_operation->text().contains(QStringLiteral("closed")));
    _panel->set_busy(true);
    QCOMPARE(_operation->text(), QStringLiteral("Starting a device task"));
    _panel->set_busy(false);
}

void TestStatusPanel::a_text_longer_than_its_label_is_cut_and_whole_in_the_tool_tip()
{
    _operation->resize(120, 30);
    _panel->set_busy(true);
    _panel->task_started(report(DeviceOperation::IdentityWrite));
    _panel->note_close_refused();
    const QString whole = QStringLiteral("Identity write on /dev/ttyUSB3 \u2014 the window can be "
                                         "closed once the device has finished");
    QCOMPARE(_operation->toolTip(), whole);
    QVERIFY(_operation->text().endsWith(QChar(0x2026)));
    QVERIFY(_operation->fontMetrics().horizontalAdvance(_operation->text()) <= 120);

    // Wider again: more of it shows, without a new text.
    _operation->resize(2000, 30);
    QCOMPARE(_operation->text(), whole);
    _panel->set_busy(false);
}

QTEST_MAIN(TestStatusPanel)
#include "tst_status_panel.moc"

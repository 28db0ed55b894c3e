// What the window tells the user around a command: a banner that never
// outlives the input it described, a key shown only while held open, the
// outcome and every refusal announced to screen readers, focus back on the
// button once its task has ended, and names and descriptions a screen reader
// can use.

#include "accessibility_events.h"
#include "device/operation_report.h"
#include "device/serial_ports.h"
#include "tasks/task_queue.h"
#include "ui/announcer.h"
#include "ui/combo_box_for_coms.h"
#include "ui/main_window.h"
#include "ui_fixture.h"

#include <QAccessible>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

// What a row does to the window.
using WindowChange = std::function<void(MainWindow &)>;
Q_DECLARE_METATYPE(WindowChange)

namespace {

OperationReport ok_report()
{
    OperationReport report;
    report.operation = DeviceOperation::FirmwareUpdate;
    report.url = QStringLiteral("com:///dev/ttyUSB0");
    report.image_size = 2;
    report.succeeded = true;
    return report;
}

#if QT_CONFIG(accessibility)
// Every alert that reaches Qt's accessibility, with the name of its object.
struct Alert
{
    QObject *object;
    QAccessible::Role role;
    QString name;
};
QList<Alert> alerts;
// The objects shown, and those given the focus, in order.
QList<QObject *> shown_objects;
QList<QObject *> focused_objects;
// Both, in the order they came.
QList<QObject *> shown_or_focused;

void record_alerts(QAccessibleEvent *event)
{
    if (event->type() == QAccessible::ObjectShow)
        shown_objects << event->object();
    if (event->type() == QAccessible::Focus)
        focused_objects << event->object();
    if (event->type() == QAccessible::ObjectShow || event->type() == QAccessible::Focus)
        shown_or_focused << event->object();
    if (event->type() != QAccessible::Alert)
        return;
    QAccessibleInterface *iface = event->accessibleInterface();
    alerts << Alert {event->object(), iface ? iface->role() : QAccessible::NoRole,
                     iface ? iface->text(QAccessible::Name) : QString()};
}
#endif

} // namespace

class TestWindowFeedback : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void the_banner_goes_when_what_it_described_changes_data();
    void the_banner_goes_when_what_it_described_changes();
    void the_advanced_serial_number_keeps_the_banner();
    void the_key_shows_only_while_the_button_is_held_data();
    void the_key_shows_only_while_the_button_is_held();
    void the_outcome_is_announced();
    void a_refused_command_is_announced_data();
    void a_refused_command_is_announced();
    void each_outcome_is_shown_anew();
    void a_refusal_is_withdrawn_once_old_data();
    void a_refusal_is_withdrawn_once_old();
    void focus_returns_to_the_button_that_started_the_task();
    void the_focus_goes_straight_to_the_log_as_a_task_starts();
    void the_outcome_shows_after_the_focus_is_back();
    void the_port_selector_has_the_first_focus();
    void each_group_has_its_own_name();
    void the_firmware_field_is_described_by_its_file();
    void port_items_describe_their_access();

private:
    std::unique_ptr<MainWindow> shown_window()
    {
        return ui_fixture::shown_window(*_install, &_queue, ui_fixture::Shown::Active);
    }
    void show_ok(MainWindow &window);

    std::unique_ptr<QTemporaryDir> _install;
    TaskQueue _queue;
    bool _accessible = false;
#if QT_CONFIG(accessibility)
    std::optional<accessibility_events::Catch> _events;
#endif
};

void TestWindowFeedback::initTestCase()
{
    _accessible = accessibility_events::switch_on();
}

void TestWindowFeedback::init()
{
    _install = ui_fixture::new_installation();
    QVERIFY(_install);
    set_port_enumerator([] { return QStringList {"/dev/ttyUSB0"}; });
#if QT_CONFIG(accessibility)
    alerts.clear();
    shown_objects.clear();
    focused_objects.clear();
    shown_or_focused.clear();
    _events.emplace(record_alerts);
#endif
}

void TestWindowFeedback::cleanup()
{
#if QT_CONFIG(accessibility)
    _events.reset();
#endif
    set_port_enumerator({});
    while (!_queue.empty())
        _queue.take(0);
    _install.reset();
}

void TestWindowFeedback::show_ok(MainWindow &window)
{
    Q_EMIT operation_signaller().finished(ok_report());
    QTRY_VERIFY(window.label_result_banner->isVisible());
    QVERIFY(window.label_result_banner->text().startsWith(QStringLiteral("OK")));
}

void TestWindowFeedback::the_banner_goes_when_what_it_described_changes_data()
{
    QTest::addColumn<WindowChange>("change");
    QTest::newRow("another port typed") << WindowChange([](MainWindow &w) {
        ui_fixture::type_text(w.combo_box_com_ports->lineEdit(), QStringLiteral("1"));
    });
    QTest::newRow("another port picked") << WindowChange([](MainWindow &w) {
        w.combo_box_com_ports->showPopup();
        w.combo_box_com_ports->hidePopup();
        Q_EMIT w.combo_box_com_ports->activated(0);
    });
    QTest::newRow("another firmware file") << WindowChange(
        [](MainWindow &w) { w.line_edit_firmware->setText(QStringLiteral("b.cod")); });
    QTest::newRow("the key edited") << WindowChange(
        [](MainWindow &w) { ui_fixture::type_text(w.line_edit_key, QStringLiteral("k")); });
    QTest::newRow("the serial number edited") << WindowChange([](MainWindow &w) {
        ui_fixture::type_text(w.line_edit_serial_number, QStringLiteral("7"));
    });
    QTest::newRow("the hardware version edited") << WindowChange([](MainWindow &w) {
        ui_fixture::type_text(w.line_edit_hardware_version, QStringLiteral("1"));
    });
    QTest::newRow("a refused command") << WindowChange([](MainWindow &w) {
        w.line_edit_firmware->blockSignals(true);
        w.line_edit_firmware->clear();
        w.line_edit_firmware->blockSignals(false);
        w.button_update_firmware->click();
    });
    QTest::newRow("the log cleared")
        << WindowChange([](MainWindow &w) { w.button_clean_log->click(); });
}

void TestWindowFeedback::the_banner_goes_when_what_it_described_changes()
{
    QFETCH(WindowChange, change);
    auto window = shown_window();
    QVERIFY(window);
    window->group_box_developer_mode->setChecked(true);
    window->combo_box_com_ports->setEditText(QStringLiteral("/dev/ttyUSB0"));
    window->line_edit_firmware->setText(QStringLiteral("a.cod"));
    show_ok(*window);

    change(*window);
    QVERIFY(!window->label_result_banner->isVisible());
    QCOMPARE(window->label_result_banner->text(), QString());
}

void TestWindowFeedback::the_advanced_serial_number_keeps_the_banner()
{
    auto window = shown_window();
    QVERIFY(window);
    window->group_box_developer_mode->setChecked(true);
    window->line_edit_serial_number->setText(QStringLiteral("41"));
    window->check_box_auto_increment->setChecked(true);
    show_ok(*window);
    window->increment_serial_number();
    QCOMPARE(window->line_edit_serial_number->text(), QStringLiteral("42"));
    QVERIFY(window->label_result_banner->isVisible());
}

void TestWindowFeedback::the_key_shows_only_while_the_button_is_held_data()
{
    QTest::addColumn<WindowChange>("end");
    QTest::newRow("released") << WindowChange(
        [](MainWindow &w) { QTest::mouseRelease(w.tool_button_show_key, Qt::LeftButton); });
    QTest::newRow("the button's focus lost") << WindowChange([](MainWindow &w) {
        w.tool_button_show_key->setFocus();
        w.line_edit_key->setFocus();
    });
    QTest::newRow("the window left") << WindowChange([](MainWindow &w) {
        QEvent deactivate(QEvent::WindowDeactivate);
        QApplication::sendEvent(&w, &deactivate);
    });
    QTest::newRow("a write started")
        << WindowChange([](MainWindow &w) { w.set_widgets_to_state(true); });
}

void TestWindowFeedback::the_key_shows_only_while_the_button_is_held()
{
    QFETCH(WindowChange, end);
    auto window = shown_window();
    QVERIFY(window);
    window->group_box_developer_mode->setChecked(true);
    QVERIFY(window->tool_button_show_key);
    QVERIFY(!window->tool_button_show_key->isCheckable());
    QCOMPARE(window->line_edit_key->echoMode(), QLineEdit::Password);

    // Laid out on the next turn of the event loop.
    QTRY_VERIFY(window->tool_button_show_key->height() > 0);
    QTest::mousePress(window->tool_button_show_key, Qt::LeftButton);
    QCOMPARE(window->line_edit_key->echoMode(), QLineEdit::Normal);
    end(*window);
    QCOMPARE(window->line_edit_key->echoMode(), QLineEdit::Password);
    // Whatever comes later, it stays masked.
    QTest::mouseRelease(window->tool_button_show_key, Qt::LeftButton);
    QCOMPARE(window->line_edit_key->echoMode(), QLineEdit::Password);
    window->set_widgets_to_state(false);
}

void TestWindowFeedback::the_outcome_is_announced()
{
#if QT_CONFIG(accessibility)
    if (!_accessible)
        QSKIP("Qt's accessibility cannot be switched on here (no private Qt headers)");
    auto window = shown_window();
    QVERIFY(window);
    show_ok(*window);
    QVERIFY(!alerts.isEmpty());
    const Alert &alert = alerts.last();
    QCOMPARE(alert.object, window->label_result_banner);
    QCOMPARE(alert.role, QAccessible::Notification);
    QCOMPARE(alert.name, window->label_result_banner->text());
    QVERIFY(alert.name.startsWith(QStringLiteral("OK \u2014 Firmware update on /dev/ttyUSB0")));
#else
    QSKIP("This Qt has no accessibility (the Windows kits are built without it)");
#endif
}

void TestWindowFeedback::a_refused_command_is_announced_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("message");
    QTest::newRow("no port for the update") << "button_update_firmware"
                                            << "You must specify device URL";
    QTest::newRow("no key for the key write") << "button_set_key"
                                              << "You must specify key";
    QTest::newRow("no serial number for the identity write") << "button_set_serial_and_version"
                                                             << "You must specify key";
}

void TestWindowFeedback::a_refused_command_is_announced()
{
    QFETCH(QString, button);
    QFETCH(QString, message);
#if QT_CONFIG(accessibility)
    if (!_accessible)
        QSKIP("Qt's accessibility cannot be switched on here (no private Qt headers)");
    auto window = shown_window();
    QVERIFY(window);
    window->group_box_developer_mode->setChecked(true);
    if (button != QLatin1String("button_update_firmware"))
        window->combo_box_com_ports->setEditText(QStringLiteral("/dev/ttyUSB0"));
    ui_fixture::LogLines log;
    alerts.clear();

    window->findChild<QPushButton *>(button)->click();
    QCOMPARE(log.lines.size(), 1);
    QVERIFY(log.lines.first().endsWith(message));
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts.first().role, QAccessible::Notification);
    QCOMPARE(alerts.first().name, message);
    QCOMPARE(_queue.size(), 0);
#else
    Q_UNUSED(button)
    Q_UNUSED(message)
    QSKIP("This Qt has no accessibility (the Windows kits are built without it)");
#endif
}

void TestWindowFeedback::each_outcome_is_shown_anew()
{
#if QT_CONFIG(accessibility)
    if (!_accessible)
        QSKIP("Qt's accessibility cannot be switched on here (no private Qt headers)");
    auto window = shown_window();
    QVERIFY(window);
    // Two outcomes with no task between them: the second is shown anew too,
    // as a screen reader speaks a notification only as it shows.
    show_ok(*window);
    Q_EMIT operation_signaller().finished(ok_report());
    QTRY_COMPARE(shown_objects.count(window->label_result_banner), 2);
    QCOMPARE(alerts.size(), 2);
#else
    QSKIP("This Qt has no accessibility (the Windows kits are built without it)");
#endif
}

void TestWindowFeedback::a_refusal_is_withdrawn_once_old_data()
{
    QTest::addColumn<WindowChange>("later");
    QTest::newRow("the next command") << WindowChange([](MainWindow &w) {
        w.combo_box_com_ports->setEditText(QStringLiteral("/dev/ttyUSB0"));
        w.line_edit_firmware->setText(QStringLiteral("a.cod"));
        w.button_update_firmware->click();
    });
    QTest::newRow("its time up") << WindowChange([](MainWindow &w) {
        QWidget *alert = w.statusBar()->findChild<QWidget *>(QStringLiteral("announcement"));
        auto *expiry = alert->parent()->findChild<QTimer *>();
        QVERIFY(expiry && expiry->isActive());
        QCOMPARE(expiry->interval(), Announcer::SHOWN_MS);
        QVERIFY(QMetaObject::invokeMethod(expiry, "timeout"));
    });
}

void TestWindowFeedback::a_refusal_is_withdrawn_once_old()
{
    QFETCH(WindowChange, later);
    auto window = shown_window();
    QVERIFY(window);
    window->button_update_firmware->click();
    auto *alert = window->statusBar()->findChild<QWidget *>(QStringLiteral("announcement"));
    QVERIFY(alert);
    QVERIFY(alert->isVisible());
    later(*window);
    QVERIFY(!alert->isVisible());
#if QT_CONFIG(accessibility)
    QCOMPARE(alert->accessibleName(), QString());
#endif
}

void TestWindowFeedback::the_focus_goes_straight_to_the_log_as_a_task_starts()
{
#if QT_CONFIG(accessibility)
    if (!_accessible)
        QSKIP("Qt's accessibility cannot be switched on here (no private Qt headers)");
    auto window = shown_window();
    QVERIFY(window);
    window->group_box_developer_mode->setChecked(true);
    window->combo_box_com_ports->setEditText(QStringLiteral("/dev/ttyUSB0"));
    for (QWidget *button : {static_cast<QWidget *>(window->button_update_firmware),
                            static_cast<QWidget *>(window->button_set_key)}) {
        button->setFocus();
        QTRY_VERIFY(button->hasFocus());
        focused_objects.clear();
        window->set_widgets_to_state(true);
        QTRY_VERIFY(!window->group_box_firmware_update->isEnabled());
        // Straight to the log, over nothing on the way.
        QCOMPARE(focused_objects,
                 QList<QObject *> {static_cast<QObject *>(window->text_edit_logs)});
        window->set_widgets_to_state(false);
        QTRY_VERIFY(window->group_box_firmware_update->isEnabled());
    }
#else
    QSKIP("This Qt has no accessibility (the Windows kits are built without it)");
#endif
}

void TestWindowFeedback::the_outcome_shows_after_the_focus_is_back()
{
#if QT_CONFIG(accessibility)
    if (!_accessible)
        QSKIP("Qt's accessibility cannot be switched on here (no private Qt headers)");
    auto window = shown_window();
    QVERIFY(window);
    window->combo_box_com_ports->setEditText(QStringLiteral("/dev/ttyUSB0"));
    window->line_edit_firmware->setText(QStringLiteral("a.cod"));
    window->button_update_firmware->setFocus();
    window->button_update_firmware->click();
    window->set_widgets_to_state(true);
    QTRY_VERIFY(!window->group_box_firmware_update->isEnabled());
    // As the worker sends them: the outcome, then the end of the busy state.
    Q_EMIT operation_signaller().finished(ok_report());
    QMetaObject::invokeMethod(
        window.get(), [&window] { window->set_widgets_to_state(false); }, Qt::QueuedConnection);
    shown_or_focused.clear();
    QTRY_VERIFY(window->label_result_banner->isVisible());
    QTRY_VERIFY(window->button_update_firmware->hasFocus());
    // The button first: a screen reader cuts short what it is saying for a
    // newly focused widget, and the outcome is what must be heard whole.
    const int focused = shown_or_focused.indexOf(window->button_update_firmware);
    const int shown = shown_or_focused.indexOf(window->label_result_banner);
    QVERIFY(focused >= 0);
    QVERIFY(shown > focused);
#else
    QSKIP("This Qt has no accessibility (the Windows kits are built without it)");
#endif
}

void TestWindowFeedback::focus_returns_to_the_button_that_started_the_task()
{
    auto window = shown_window();
    QVERIFY(window);
    window->combo_box_com_ports->setEditText(QStringLiteral("/dev/ttyUSB0"));
    window->line_edit_firmware->setText(QStringLiteral("a.cod"));
    window->button_update_firmware->setFocus();
    window->button_update_firmware->click();
    QCOMPARE(_queue.size(), 1);

    window->set_widgets_to_state(true);
    QVERIFY(!window->button_update_firmware->hasFocus());
    window->set_widgets_to_state(false);
    QTRY_VERIFY(window->button_update_firmware->hasFocus());
}

void TestWindowFeedback::the_port_selector_has_the_first_focus()
{
    auto window = shown_window();
    QVERIFY(window);
    QTRY_VERIFY(window->combo_box_com_ports->hasFocus());
}

void TestWindowFeedback::each_group_has_its_own_name()
{
#if QT_CONFIG(accessibility)
    auto window = shown_window();
    QVERIFY(window);
    window->group_box_developer_mode->setChecked(true);
    const auto name = [](QWidget *widget) {
        return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
    };
    QCOMPARE(name(window->group_box_key), QStringLiteral("Key"));
    QCOMPARE(name(window->group_box_identification), QStringLiteral("Identification"));
    QCOMPARE(name(window->group_box_developer_mode), QStringLiteral("Developer mode"));
#else
    QSKIP("This Qt has no accessibility (the Windows kits are built without it)");
#endif
}

void TestWindowFeedback::the_firmware_field_is_described_by_its_file()
{
#if QT_CONFIG(accessibility)
    auto window = shown_window();
    QVERIFY(window);
    window->line_edit_firmware->setText(_install->filePath(QStringLiteral("gui/icon.png")));
    QTRY_VERIFY(window->label_firmware_info->text().contains(QStringLiteral("SHA-256")));
    // The label's whole text, which its accessible name is, cut on screen or not.
    QAccessibleInterface *field = QAccessible::queryAccessibleInterface(window->line_edit_firmware);
    QCOMPARE(field->text(QAccessible::Description), window->label_firmware_info->accessibleName());

    window->line_edit_firmware->setText(_install->filePath(QStringLiteral("no such file")));
    QTRY_VERIFY(!window->label_firmware_info->text().isEmpty());
    QCOMPARE(field->text(QAccessible::Description), window->label_firmware_info->accessibleName());
#else
    QSKIP("This Qt has no accessibility (the Windows kits are built without it)");
#endif
}

void TestWindowFeedback::port_items_describe_their_access()
{
    ComboBoxForCOMs box(QStringLiteral("linux"));
    box.showPopup();
    box.hidePopup();
    QCOMPARE(box.count(), 1);
    const QString tool_tip = box.itemData(0, Qt::ToolTipRole).toString();
    const QString description = box.itemData(0, Qt::AccessibleDescriptionRole).toString();
#ifdef Q_OS_WIN
    // Windows tells a port's access only to an open, which the list never makes.
    QCOMPARE(description, QString());
#else
    QVERIFY(!description.isEmpty());
    QVERIFY(tool_tip.endsWith(description));
#endif
}

QTEST_MAIN(TestWindowFeedback)
#include "tst_window_feedback.moc"

// The window's layout as a technician meets it: the log following its newest
// line through every change of the window's shape, long lines wrapped, the
// status bar whole at the default and the smallest width, a smallest size
// that shows every group, every group in view on a laptop's screen at the
// desktops' fonts, short fields kept short, developer mode off without an
// empty frame, and on with its groups whole at once.

#include "device/operation_report.h"
#include "tasks/task_queue.h"
#include "ui/log_view.h"
#include "ui/main_window.h"
#include "ui/window_layout.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QtTest>

#include <functional>
#include <memory>

// What a row does to the window.
using WindowChange = std::function<void(MainWindow &)>;
Q_DECLARE_METATYPE(WindowChange)

namespace {

LogRecord record(const QString &message)
{
    return LogRecord {QStringLiteral("INFO"), QStringLiteral("2024-05-06 07:08:09,010"), message};
}

// The widget's rectangle in the window's coordinates.
QRect in_window(const QWidget *widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// Whether the last line of the log is in sight.
bool newest_line_in_view(const QTextEdit *view)
{
    const QScrollBar *bar = view->verticalScrollBar();
    return bar->value() == bar->maximum();
}

} // namespace

class TestWindowLayout : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void the_log_follows_its_newest_line_through_each_layout_change_data();
    void the_log_follows_its_newest_line_through_each_layout_change();
    void the_log_leaves_a_user_who_scrolled_up_where_they_are();
    void long_lines_wrap_at_the_views_width();
    void the_status_bar_keeps_its_bar_and_time_in_the_window_data();
    void the_status_bar_keeps_its_bar_and_time_in_the_window();
    void the_smallest_window_shows_every_group_and_five_log_lines();
    void the_window_fits_the_screens_technicians_have_data();
    void the_window_fits_the_screens_technicians_have();
    void short_fields_stay_short_in_a_wide_window();
    void developer_mode_off_leaves_no_empty_frame();
    void developer_groups_that_must_scroll_have_their_room_the_moment_they_show();

private:
    std::unique_ptr<MainWindow> shown_window()
    {
        return ui_fixture::shown_window(*_install, &_queue, ui_fixture::Shown::Exposed);
    }
    void fill_log(MainWindow &window, int lines);

    std::unique_ptr<QTemporaryDir> _install;
    TaskQueue _queue;
    QFont _font;
};

void TestWindowLayout::init()
{
    _font = QApplication::font();
    _install = ui_fixture::new_installation();
    QVERIFY(_install);
}

void TestWindowLayout::cleanup()
{
    QApplication::setFont(_font);
    while (!_queue.empty())
        _queue.take(0);
    _install.reset();
}

void TestWindowLayout::fill_log(MainWindow &window, int lines)
{
    for (int i = 0; i < lines; ++i)
        window.write_log(record(QStringLiteral("line %1").arg(i)));
    QTRY_COMPARE(window.text_edit_logs->document()->blockCount(), lines);
}

void TestWindowLayout::the_log_follows_its_newest_line_through_each_layout_change_data()
{
    QTest::addColumn<WindowChange>("change");
    QTest::newRow("developer mode ticked")
        << WindowChange([](MainWindow &w) { w.group_box_developer_mode->setChecked(true); });
    QTest::newRow("the banner appears") << WindowChange([](MainWindow &) {
        OperationReport report;
        report.operation = DeviceOperation::KeyWrite;
        report.url = QStringLiteral("com:///dev/ttyUSB0");
        report.succeeded = true;
        Q_EMIT operation_signaller().finished(report);
    });
    QTest::newRow("the window narrowed")
        << WindowChange([](MainWindow &w) { w.resize(w.minimumWidth(), w.height()); });
    QTest::newRow("the window made lower")
        << WindowChange([](MainWindow &w) { w.resize(w.width(), w.minimumHeight()); });
    QTest::newRow("a line longer than the view") << WindowChange([](MainWindow &w) {
        w.write_log(record(QStringLiteral("/very/long/path/").repeated(40)));
    });
}

void TestWindowLayout::the_log_follows_its_newest_line_through_each_layout_change()
{
    QFETCH(WindowChange, change);
    auto window = shown_window();
    QVERIFY(window);
    fill_log(*window, 200);
    QVERIFY(newest_line_in_view(window->text_edit_logs));

    change(*window);
    // The layout and the document's layout settle over a few turns.
    QTest::qWait(50);
    QTRY_VERIFY(newest_line_in_view(window->text_edit_logs));
    QVERIFY(window->text_edit_logs->verticalScrollBar()->maximum() > 0);

    // And the next line too comes into view.
    window->write_log(record(QStringLiteral("Ok")));
    QTRY_VERIFY(newest_line_in_view(window->text_edit_logs));
}

void TestWindowLayout::the_log_leaves_a_user_who_scrolled_up_where_they_are()
{
    auto window = shown_window();
    QVERIFY(window);
    fill_log(*window, 200);
    QScrollBar *bar = window->text_edit_logs->verticalScrollBar();
    // As the user's wheel or page keys would.
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    const int place = bar->value();
    QVERIFY(place < bar->maximum());

    for (int i = 0; i < 50; ++i)
        window->write_log(record(QStringLiteral("more %1").arg(i)));
    window->group_box_developer_mode->setChecked(true);
    QTest::qWait(100);
    QCOMPARE(bar->value(), place);

    // Back at the end, the view follows again.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    window->write_log(record(QStringLiteral("Ok")));
    QTRY_VERIFY(newest_line_in_view(window->text_edit_logs));
}

void TestWindowLayout::long_lines_wrap_at_the_views_width()
{
    auto window = shown_window();
    QVERIFY(window);
    // A path has no blanks to wrap at; it must wrap all the same.
    const QString path = QStringLiteral("/home/technician/firmware/").repeated(20) + "image.cod";
    window->write_log(record(path));
    QTest::qWait(50);
    QTextEdit *view = window->text_edit_logs;
    QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
    const QTextBlock block = view->document()->firstBlock();
    QVERIFY(block.layout()->lineCount() > 1);
    // Still wrapped after the window was narrowed.
    window->resize(window->minimumWidth(), window->height());
    QTest::qWait(50);
    QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
}

void TestWindowLayout::the_status_bar_keeps_its_bar_and_time_in_the_window_data()
{
    QTest::addColumn<bool>("smallest");
    QTest::newRow("at 640 pixels") << false;
    QTest::newRow("at the smallest width") << true;
}

void TestWindowLayout::the_status_bar_keeps_its_bar_and_time_in_the_window()
{
    QFETCH(bool, smallest);
    auto window = shown_window();
    QVERIFY(window);
    window->resize(smallest ? window->minimumWidth() : 640, window->height());
    QTRY_COMPARE(window->width(), smallest ? window->minimumWidth() : 640);

    window->set_widgets_to_state(true);
    OperationReport report;
    report.operation = DeviceOperation::FirmwareUpdate;
    report.url = QStringLiteral("com:///dev/ttyUSB0");
    report.image_size = 123456789;
    Q_EMIT operation_signaller().started(report);
    QTest::qWait(20);
    // The longest text the bar shows: the refused close.
    ui_fixture::answer_modal_dialog(window.get(), [](QWidget *dialog) { dialog->close(); });
    QVERIFY(!window->close());
    QTRY_VERIFY(window->statusBar()
                    ->findChild<QLabel *>(QStringLiteral("label_busy_operation"))
                    ->toolTip()
                    .contains(QStringLiteral("can be closed")));
    QTest::qWait(20);

    const QRect window_rect = window->rect();
    for (QWidget *part : {static_cast<QWidget *>(window->progress_bar_busy),
                          static_cast<QWidget *>(window->label_elapsed_time)}) {
        QVERIFY2(part->isVisible(), qPrintable(part->objectName()));
        QVERIFY2(window_rect.contains(in_window(part)), qPrintable(part->objectName()));
        QVERIFY2(part->width() >= part->minimumSizeHint().width(), qPrintable(part->objectName()));
    }
    QVERIFY(window->label_elapsed_time->width()
            >= window->label_elapsed_time->fontMetrics().horizontalAdvance(
                window->label_elapsed_time->text()));
    auto *operation = window->findChild<QLabel *>(QStringLiteral("label_busy_operation"));
    QVERIFY(window_rect.contains(in_window(operation)));
    QVERIFY(operation->toolTip().startsWith(QStringLiteral("Firmware update on /dev/ttyUSB0")));
    QVERIFY(operation->fontMetrics().horizontalAdvance(operation->text())
            <= operation->contentsRect().width());
    window->set_widgets_to_state(false);
}

void TestWindowLayout::the_smallest_window_shows_every_group_and_five_log_lines()
{
    auto window = shown_window();
    QVERIFY(window);
    window->group_box_developer_mode->setChecked(true);
    OperationReport report;
    report.operation = DeviceOperation::IdentityWrite;
    report.url = QStringLiteral("com:///dev/ttyUSB0");
    report.serial_number = 4294967295u;
    report.hardware_version = QStringLiteral("255.255.255");
    Q_EMIT operation_signaller().finished(report);
    QTRY_VERIFY(window->label_result_banner->isVisible());

    window->resize(200, 200);
    QTRY_COMPARE(window->size(), window->minimumSize());
    QTest::qWait(50);

    // Each group gets at least the room it asks for, none overlaps the next,
    // in the groups' scrolled area.
    auto *scroll = window->findChild<QScrollArea *>(QStringLiteral("scroll_area_groups"));
    QVERIFY(scroll);
    QWidget *content = scroll->widget();
    QList<QWidget *> parts {window->group_box_com_settings, window->group_box_firmware_update,
                            window->group_box_developer_mode, window->label_result_banner,
                            window->text_edit_logs->parentWidget()};
    for (QWidget *part : parts) {
        QVERIFY2(part->height() >= part->minimumSizeHint().height(),
                 qPrintable(part->objectName()));
        QVERIFY2(content->rect().contains(QRect(part->mapTo(content, QPoint(0, 0)), part->size())),
                 qPrintable(part->objectName()));
    }
    for (int i = 1; i < parts.size(); ++i)
        QVERIFY(in_window(parts.at(i - 1)).bottom() < in_window(parts.at(i)).top());
    for (QGroupBox *inner : {window->group_box_key, window->group_box_identification}) {
        QVERIFY(inner->height() >= inner->minimumSizeHint().height());
        QVERIFY(inner->width() >= inner->minimumSizeHint().width());
    }
    QVERIFY(window->label_result_banner->height()
            >= window->label_result_banner->heightForWidth(window->label_result_banner->width()));

    const QTextEdit *view = window->text_edit_logs;
    const int line = QFontMetrics(view->document()->defaultFont()).lineSpacing();
    QVERIFY(view->viewport()->height() >= MIN_LOG_LINES * line);
}

void TestWindowLayout::the_window_fits_the_screens_technicians_have_data()
{
    QTest::addColumn<QSize>("room");
    QTest::addColumn<int>("font_pixels");
    QTest::addColumn<bool>("outcome_shown");
    QTest::addColumn<bool>("whole");
    // 1366x768 less a 40-pixel taskbar and a title bar, at 100 %: every group
    // in view, the outcome's banner too. 1920x1080 at 200 % (960x540 less the
    // same, halved): what does not fit scrolls.
    // The font is DejaVu Sans at a known size, not the test platform's choice
    // (offscreen hands out 12 pt at 100 dpi, larger than any desktop's
    // default). At 12 pixels its lines are 14 pixels high, as on a bare X
    // server; at 16 pixels 19, higher than the lines of the desktops' own
    // defaults at 100 %: 16 for Windows' 9-pt Segoe UI, 18 for Plasma's
    // 10-pt Noto Sans and GNOME's 11-pt Cantarell.
    const QSize laptop(1366, 700);
    QTest::newRow("1366x768 at 100 %, 12-pixel font") << laptop << 12 << false << true;
    QTest::newRow("1366x768 at 100 %, 12-pixel font, the outcome shown")
        << laptop << 12 << true << true;
    QTest::newRow("1366x768 at 100 %") << laptop << 16 << false << true;
    QTest::newRow("1366x768 at 100 %, the outcome shown") << laptop << 16 << true << true;
    QTest::newRow("1920x1080 at 200 %") << QSize(960, 505) << 16 << false << false;
}

void TestWindowLayout::the_window_fits_the_screens_technicians_have()
{
    QFETCH(QSize, room);
    QFETCH(int, font_pixels);
    QFETCH(bool, outcome_shown);
    QFETCH(bool, whole);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(font_pixels);
    QApplication::setFont(font);
    auto window = shown_window();
    QVERIFY(window);
    window->group_box_developer_mode->setChecked(true);
    QVERIFY(window->minimumWidth() <= room.width());
    QVERIFY(window->minimumHeight() <= room.height());
    window->resize(room);
    QTRY_COMPARE(window->size(), room);
    QList<QWidget *> groups {window->group_box_com_settings, window->group_box_firmware_update,
                             window->group_box_developer_mode,
                             window->text_edit_logs->parentWidget()};
    if (outcome_shown) {
        // A wrapped text among the groups must not stretch them to their
        // preferred heights, the log's end pushed out of view.
        OperationReport report;
        report.operation = DeviceOperation::FirmwareUpdate;
        report.url = QStringLiteral("com:///dev/ttyUSB0");
        report.succeeded = true;
        Q_EMIT operation_signaller().finished(report);
        QTRY_VERIFY(window->label_result_banner->isVisible());
        groups.insert(3, window->label_result_banner);
    }
    QTest::qWait(50);

    auto *scroll = window->findChild<QScrollArea *>(QStringLiteral("scroll_area_groups"));
    QVERIFY(scroll);
    const QRect window_rect = window->rect();
    // The status bar, with the busy bar and the times, always in view.
    QVERIFY(window->statusBar()->isVisible());
    QVERIFY(window_rect.contains(in_window(window->statusBar())));
    QVERIFY(window_rect.contains(in_window(window->progress_bar_busy->parentWidget())));
    const QRect viewport(scroll->viewport()->mapTo(window.get(), QPoint(0, 0)),
                         scroll->viewport()->size());
    bool all_in_view = true;
    for (QWidget *group : groups)
        all_in_view = all_in_view && viewport.contains(in_window(group));
    QVERIFY2(all_in_view == whole,
             qPrintable(QStringLiteral("groups %1 high (%2 laid out) in a view %3 high")
                            .arg(scroll->widget()->minimumSizeHint().height())
                            .arg(scroll->widget()->height())
                            .arg(viewport.height())));
    // Never sideways.
    QVERIFY(!scroll->horizontalScrollBar()->isVisible());
    if (!whole) {
        QVERIFY(scroll->verticalScrollBar()->isVisible());
        // Focus taken by the keyboard brings its widget into view. Only an
        // active window's widgets take it (on an X server without a window
        // manager nothing activates the window for the test).
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->button_clean_log->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(viewport.contains(in_window(window->button_clean_log)));
    }
}

void TestWindowLayout::short_fields_stay_short_in_a_wide_window()
{
    auto window = shown_window();
    QVERIFY(window);
    window->group_box_developer_mode->setChecked(true);
    window->resize(1600, 900);
    QTRY_COMPARE(window->width(), 1600);
    QTest::qWait(20);
    for (QLineEdit *field : {window->line_edit_serial_number, window->line_edit_hardware_version}) {
        const int digits = field->fontMetrics().horizontalAdvance(QStringLiteral("4294967295"));
        QVERIFY2(field->width() >= digits, qPrintable(field->objectName()));
        QVERIFY2(field->width() < 3 * digits, qPrintable(field->objectName()));
    }
    // The key and the firmware path keep the room they need.
    QVERIFY(window->line_edit_key->width() > 800);
    QVERIFY(window->line_edit_firmware->width() > 800);
    // Beside the firmware details, which take the rest of their row, the
    // update button is as wide as its text needs.
    QCOMPARE(window->button_update_firmware->width(),
             window->button_update_firmware->sizeHint().width());
}

void TestWindowLayout::developer_mode_off_leaves_no_empty_frame()
{
    auto window = shown_window();
    QVERIFY(window);
    QGroupBox *group = window->group_box_developer_mode;
    QVERIFY(group->isCheckable());
    QVERIFY(!group->isChecked());
    QCOMPARE(group->objectName(), QStringLiteral("group_box_developer_mode"));
    // Below its title row the group draws nothing: no frame, no line.
    const auto blank_below_title = [group] {
        const QImage image = group->grab().toImage();
        const QRgb background = image.pixel(image.width() / 2, image.height() - 1);
        for (int y = group->contentsMargins().top(); y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixel(x, y) != background)
                    return false;
            }
        }
        return true;
    };
    QVERIFY(blank_below_title());
    QVERIFY(group->height() <= group->contentsMargins().top() + group->contentsMargins().bottom());

    group->setChecked(true);
    QTest::qWait(20);
    QVERIFY(!blank_below_title());
    QVERIFY(group->height()
            > window->group_box_key->height() + window->group_box_identification->height());
    group->setChecked(false);
    QTest::qWait(20);
    QVERIFY(blank_below_title());
}

void TestWindowLayout::developer_groups_that_must_scroll_have_their_room_the_moment_they_show()
{
    // The window as small as it goes: the developer groups do not fit in it
    // and scroll, as they do on a small screen.
    auto window = shown_window();
    QVERIFY(window);
    window->resize(window->minimumSize());
    QTRY_COMPARE(window->size(), window->minimumSize());
    QTest::qWait(50);
    auto *scroll = window->findChild<QScrollArea *>(QStringLiteral("scroll_area_groups"));
    QVERIFY(scroll);

    // No turn of the event loop between the tick and what follows.
    window->group_box_developer_mode->setChecked(true);
    QVERIFY(scroll->widget()->height() > scroll->viewport()->height());
    for (QWidget *part : std::initializer_list<QWidget *> {
             window->line_edit_key, window->button_set_key, window->line_edit_serial_number,
             window->check_box_auto_increment, window->line_edit_hardware_version,
             window->button_set_serial_and_version}) {
        QVERIFY2(part->height() >= part->minimumSizeHint().height(),
                 qPrintable(
                     QStringLiteral("%1 is %2 high").arg(part->objectName()).arg(part->height())));
    }
    QSignalSpy pressed(window->button_set_serial_and_version, &QPushButton::clicked);
    QTest::mouseClick(window->button_set_serial_and_version, Qt::LeftButton);
    QCOMPARE(pressed.count(), 1);
}

QTEST_MAIN(TestWindowLayout)
#include "tst_window_layout.moc"

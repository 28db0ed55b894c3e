// The window's parts beyond the form contract, and the keyboard habits around
// them: an older form still gives every part, every button answers to its
// mnemonic, Tab goes top to bottom, Return starts nothing, and the port
// field's placeholder looks like one.

#include "device/serial_ports.h"
#include "tasks/task_queue.h"
#include "ui/combo_box_for_coms.h"
#include "ui/main_window.h"
#include "ui_fixture.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

// Removes the form's element that holds the widget name, with the layout item
// around it, and its tab stop.
void remove_from_form(QString &form, const QString &name)
{
    if (name == QLatin1String("status bar")) {
        form.remove(
            QRegularExpression(QStringLiteral("\\n  <widget class=\"QStatusBar\".*?\\n  </widget>"),
                               QRegularExpression::DotMatchesEverythingOption));
        return;
    }
    form.remove(QRegularExpression(
        QStringLiteral("<item>\\s*<widget class=\"\\w+\" name=\"%1\">.*?</widget>\\s*</item>")
            .arg(name),
        QRegularExpression::DotMatchesEverythingOption));
    form.remove(QStringLiteral("<tabstop>%1</tabstop>").arg(name));
}

} // namespace

class TestWindowParts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void the_form_gives_every_part_under_its_name();
    void a_form_without_a_part_still_gives_it_data();
    void a_form_without_a_part_still_gives_it();

    void every_button_answers_to_its_own_mnemonic_data();
    void every_button_answers_to_its_own_mnemonic();
    void no_two_mnemonics_are_the_same();
    void tab_goes_top_to_bottom_and_left_to_right();
    void return_in_a_field_starts_no_task();
    void the_port_placeholder_shows_greyed_in_the_window();

private:
    std::unique_ptr<MainWindow> make_window()
    {
        return ui_fixture::make_window(*_install, &_queue);
    }
    // Every field filled so that each start command would queue its task.
    void fill_everything(MainWindow &window);

    std::unique_ptr<QTemporaryDir> _install;
    TaskQueue _queue;
};

void TestWindowParts::init()
{
    _install = ui_fixture::new_installation();
    QVERIFY(_install);
    while (!_queue.empty())
        _queue.take(0);
}

void TestWindowParts::cleanup()
{
    set_port_enumerator({});
    _install.reset();
}

void TestWindowParts::fill_everything(MainWindow &window)
{
    set_port_enumerator([] { return QStringList {"/dev/ttyUSB0"}; });
    window.combo_box_com_ports->setEditText(QStringLiteral("/dev/ttyUSB0"));
    window.line_edit_firmware->setText(_install->filePath(QStringLiteral("gui/icon.png")));
    window.group_box_developer_mode->setChecked(true);
    window.enter_key(QStringLiteral("k3y"));
    window.line_edit_serial_number->setText(QStringLiteral("5"));
    window.line_edit_hardware_version->setText(QStringLiteral("1.0.0"));
}

void TestWindowParts::the_form_gives_every_part_under_its_name()
{
    auto window = make_window();
    QCOMPARE(window->form_error(), QString());
    QCOMPARE(window->label_result_banner->objectName(), QStringLiteral("label_result_banner"));
    QCOMPARE(window->label_firmware_info->objectName(), QStringLiteral("label_firmware_info"));
    QCOMPARE(window->button_save_log->objectName(), QStringLiteral("button_save_log"));
    QCOMPARE(window->progress_bar_busy->objectName(), QStringLiteral("progress_bar_busy"));
    QCOMPARE(window->label_elapsed_time->objectName(), QStringLiteral("label_elapsed_time"));
    // The form's own, not copies beside them.
    QCOMPARE(window->findChildren<QProgressBar *>(QStringLiteral("progress_bar_busy")).size(), 1);
    QCOMPARE(window->button_save_log->text(), QStringLiteral("&Save log..."));
}

void TestWindowParts::a_form_without_a_part_still_gives_it_data()
{
    QTest::addColumn<QStringList>("removed");
    QTest::newRow("a form without the banner") << QStringList {"label_result_banner"};
    QTest::newRow("a form without the firmware details") << QStringList {"label_firmware_info"};
    QTest::newRow("a form without the save button") << QStringList {"button_save_log"};
    QTest::newRow("a form without a status bar") << QStringList {"status bar"};
    QTest::newRow("a form from before all of them") << QStringList {
        "label_result_banner", "label_firmware_info", "button_save_log", "status bar"};
}

void TestWindowParts::a_form_without_a_part_still_gives_it()
{
    QFETCH(QStringList, removed);
    QString edited;
    QVERIFY(ui_fixture::install_gui(*_install, [&](QString &form) {
        for (const QString &name : removed)
            remove_from_form(form, name);
        edited = form;
    }));
    for (const QString &name : removed)
        QVERIFY2(!edited.contains(name == "status bar" ? QStringLiteral("QStatusBar") : name),
                 qPrintable(name));

    auto window = make_window();
    QCOMPARE(window->form_error(), QString());
    window->group_box_developer_mode->setChecked(true);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    QCOMPARE(window->label_result_banner->objectName(), QStringLiteral("label_result_banner"));
    QCOMPARE(window->label_firmware_info->objectName(), QStringLiteral("label_firmware_info"));
    QCOMPARE(window->button_save_log->objectName(), QStringLiteral("button_save_log"));
    QCOMPARE(window->progress_bar_busy->objectName(), QStringLiteral("progress_bar_busy"));
    QCOMPARE(window->label_elapsed_time->objectName(), QStringLiteral("label_elapsed_time"));

    // Each where the form would have it.
    auto *logs = window->findChild<QGroupBox *>(QStringLiteral("group_box_logs"));
    QVERIFY(logs);
    QVERIFY(window->group_box_firmware_update->isAncestorOf(window->label_firmware_info));
    QCOMPARE(window->button_save_log->parentWidget(), window->button_clean_log->parentWidget());
    QVERIFY(window->button_save_log->isVisible());
    QVERIFY(window->button_save_log->x() > window->button_clean_log->x());
    QVERIFY(window->statusBar()->isAncestorOf(window->progress_bar_busy));
    QVERIFY(window->statusBar()->isAncestorOf(window->label_elapsed_time));
    QVERIFY(window->centralWidget()->isAncestorOf(window->label_result_banner));
    QVERIFY(!logs->isAncestorOf(window->label_result_banner));

    // And working: the details appear, the busy state shows.
    window->line_edit_firmware->setText(_install->filePath(QStringLiteral("gui/icon.png")));
    QTRY_VERIFY(window->label_firmware_info->text().contains(QStringLiteral("SHA-256")));
    window->set_widgets_to_state(true);
    QVERIFY(window->progress_bar_busy->isVisible());
    QCOMPARE(window->label_elapsed_time->text(), QStringLiteral("0:00"));
    window->set_widgets_to_state(false);
}

void TestWindowParts::every_button_answers_to_its_own_mnemonic_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::newRow("Alt+B browses for the firmware") << "button_browse_firmware" << int(Qt::Key_B);
    QTest::newRow("Alt+U updates the firmware") << "button_update_firmware" << int(Qt::Key_U);
    QTest::newRow("Alt+O shows the key") << "tool_button_show_key" << int(Qt::Key_O);
    QTest::newRow("Alt+L loads the key") << "button_browse_key" << int(Qt::Key_L);
    QTest::newRow("Alt+W writes the key") << "button_set_key" << int(Qt::Key_W);
    QTest::newRow("Alt+X ticks the advance") << "check_box_auto_increment" << int(Qt::Key_X);
    QTest::newRow("Alt+I writes key and identity")
        << "button_set_serial_and_version" << int(Qt::Key_I);
    QTest::newRow("Alt+C clears the log") << "button_clean_log" << int(Qt::Key_C);
    QTest::newRow("Alt+S saves the log") << "button_save_log" << int(Qt::Key_S);
}

void TestWindowParts::every_button_answers_to_its_own_mnemonic()
{
    QFETCH(QString, button);
    QFETCH(int, key);

    auto window = make_window();
    window->group_box_developer_mode->setChecked(true);
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto *target = window->findChild<QAbstractButton *>(button);
    QVERIFY(target);
    // Every button of the window is watched: the mnemonic must press this one only.
    QMap<QAbstractButton *, int> clicks;
    for (QAbstractButton *any : window->findChildren<QAbstractButton *>()) {
        connect(any, &QAbstractButton::clicked, window.get(), [&clicks, any] { ++clicks[any]; });
    }
    // A dialog the button opens is turned away at once.
    ui_fixture::answer_modal_dialog(window.get(), [](QWidget *dialog) { dialog->close(); });
    QTest::keyClick(window.get(), Qt::Key(key), Qt::AltModifier);
    QTRY_COMPARE(clicks.value(target), 1);
    QCOMPARE(clicks.size(), 1);
}

void TestWindowParts::no_two_mnemonics_are_the_same()
{
    auto window = make_window();
    QStringList texts;
    for (const QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        if (button->parentWidget() && button->parentWidget()->inherits("QComboBox"))
            continue;
        texts << button->text();
    }
    for (const QLabel *label : window->findChildren<QLabel *>()) {
        if (label->buddy())
            texts << label->text();
    }
    texts << window->group_box_developer_mode->title();
    QMap<QChar, QString> seen;
    for (const QString &text : texts) {
        const QRegularExpressionMatch mnemonic =
            QRegularExpression(QStringLiteral("&(\\w)")).match(text);
        QVERIFY2(mnemonic.hasMatch(), qPrintable(text + " has no mnemonic"));
        const QChar letter = mnemonic.captured(1).at(0).toLower();
        QVERIFY2(!seen.contains(letter),
                 qPrintable(text + " and " + seen.value(letter) + " share " + letter));
        seen.insert(letter, text);
    }
    QVERIFY(seen.size() >= 15);
}

void TestWindowParts::tab_goes_top_to_bottom_and_left_to_right()
{
    auto window = make_window();
    window->group_box_developer_mode->setChecked(true);
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    window->combo_box_com_ports->setFocus();

    const QStringList expected {"combo_box_com_ports",
                                "line_edit_firmware",
                                "button_browse_firmware",
                                "button_update_firmware",
                                "group_box_developer_mode",
                                "line_edit_key",
                                "tool_button_show_key",
                                "button_browse_key",
                                "button_set_key",
                                "line_edit_serial_number",
                                "check_box_auto_increment",
                                "line_edit_hardware_version",
                                "button_set_serial_and_version",
                                "text_edit_logs",
                                "button_clean_log",
                                "button_save_log",
                                "combo_box_com_ports"};
    QStringList visited;
    QList<QWidget *> widgets;
    for (int i = 0; i < expected.size(); ++i) {
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        // The port selector's edit field stands for it.
        if (focus->parentWidget() == window->combo_box_com_ports)
            focus = window->combo_box_com_ports;
        visited << focus->objectName();
        widgets << focus;
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    QCOMPARE(visited, expected);

    // Each next one lies lower, or on the same row further right.
    for (int i = 1; i + 1 < widgets.size(); ++i) {
        const QRect before(widgets[i - 1]->mapTo(window.get(), QPoint()), widgets[i - 1]->size());
        const QRect after(widgets[i]->mapTo(window.get(), QPoint()), widgets[i]->size());
        const bool same_row =
            after.center().y() >= before.top() && after.center().y() <= before.bottom();
        QVERIFY2(same_row ? after.left() > before.left() : after.top() > before.top(),
                 qPrintable(visited[i - 1] + " then " + visited[i]));
    }
}

void TestWindowParts::return_in_a_field_starts_no_task()
{
    auto window = make_window();
    fill_everything(*window);
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    ui_fixture::LogLines log;
    const QList<QWidget *> fields {window->combo_box_com_ports->lineEdit(),
                                   window->line_edit_firmware,
                                   window->line_edit_key,
                                   window->line_edit_serial_number,
                                   window->line_edit_hardware_version,
                                   window->check_box_auto_increment,
                                   window->group_box_developer_mode};
    for (QWidget *field : fields) {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClick(field, Qt::Key_Enter);
    }
    QCoreApplication::processEvents();
    QCOMPARE(_queue.size(), 0);
    QCOMPARE(log.lines, QStringList());

    // The same input does start a task from its button, so the fields were ready.
    QTest::mouseClick(window->button_update_firmware, Qt::LeftButton);
    QCOMPARE(_queue.size(), 1);
}

void TestWindowParts::the_port_placeholder_shows_greyed_in_the_window()
{
    auto window = make_window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QLineEdit *field = window->combo_box_com_ports->lineEdit();
    field->clearFocus(); // no text cursor among the letters
    QCOMPARE(field->text(), QString());
    QCOMPARE(window->combo_box_com_ports->styleSheet(), QStringLiteral("color: black"));
    const auto darkest = [&] {
        const QImage image =
            window->grab(QRect(field->mapTo(window.get(), QPoint()), field->size())).toImage();
        int value = 255;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                value = std::min(value, qGray(image.pixel(x, y)));
        }
        return value;
    };
    const int placeholder = darkest();
    QVERIFY2(placeholder >= 96, qPrintable(QString::number(placeholder)));
    window->combo_box_com_ports->setEditText(QStringLiteral("/dev/ttyUSB0"));
    QVERIFY(darkest() < 48);
}

QTEST_MAIN(TestWindowParts)
#include "tst_window_parts.moc"

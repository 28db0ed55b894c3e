/*
 * Builds real main windows from a form installed in a temporary directory and checks what a user
 * meets there: the widgets, the busy state, closing, the masked key and the coloured log. init()
 * makes a new installation before a test and cleanup() deletes it afterwards, so a test may break
 * the form or the icon as it likes, as long as it does so before make_window() reads them. A
 * function ending in _data supplies rows, and Qt Test runs the slot of the same name once per row.
 * The log tests hand records straight to write_log(), except the last, which logs on a second
 * thread and waits for the line to arrive.
 */
#include "logs/logger.h"
#include "logs/logger_handler.h"
#include "settings/settings.h"
#include "tasks/task_queue.h"
#include "ui/combo_box_for_coms.h"
#include "ui/main_window.h"
#include "ui_fixture.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest>

#include <functional>
#include <memory>
#include <thread>

namespace {

using ui_fixture::answer_modal_dialog;
using ui_fixture::paragraphs;
using ui_fixture::text_colours;

// The time stamp is fixed so that expected lines can be written out whole: record("INFO", "one")
// must show up as "2024-05-06 07:08:09,010 INFO - one".
LogRecord record(const QString &level, const QString &message)
{
    return LogRecord {level, QStringLiteral("2024-05-06 07:08:09,010"), message};
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order declared
// here, calling init() and cleanup() around each data row as well. A helper therefore belongs in
// the plain private section, or it would be run as a test.
class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void is_built_from_its_form();
    void a_missing_icon_leaves_the_window_without_one();
    void reports_an_unusable_form_data();
    void reports_an_unusable_form();
    void places_the_port_selector_behind_the_form_contents();
    void takes_over_the_menu_and_status_bars_of_the_form();
    void developer_mode_is_off_at_start_and_follows_its_group();
    void busy_state_disables_exactly_the_four_input_widgets();
    void refuses_to_close_while_busy_data();
    void refuses_to_close_while_busy();
    void closes_when_not_busy();
    void a_settings_file_that_cannot_be_written_is_reported_and_the_window_closes();
    void key_is_masked_unless_the_user_shows_it();
    void identity_fields_take_only_their_forms_data();
    void identity_fields_take_only_their_forms();

    void write_log_colours_by_level_data();
    void write_log_colours_by_level();
    void write_log_colours_every_line_of_a_record();
    void write_log_shows_markup_literally();
    void write_log_leaves_an_empty_paragraph_after_a_final_line_break();
    void write_log_starts_at_the_top_of_an_empty_view();
    void clear_button_empties_the_log_view();
    void records_logged_on_another_thread_reach_the_view();

private:
    // Needs the installation made by init(). The window is given a pointer to _queue, so it must
    // not outlive this object; the tests keep it in a local variable, which is gone before
    // cleanup() deletes the directory.
    std::unique_ptr<MainWindow> make_window()
    {
        return ui_fixture::make_window(*_install, &_queue);
    }

    // Replaced for each test and each row; the form, the icon and the settings file are all looked
    // up under this path.
    std::unique_ptr<QTemporaryDir> _install;
    // Kept for the whole run and not emptied between tests. That is enough here, because no test
    // in this class presses a button that starts a command.
    TaskQueue _queue;
};

void TestMainWindow::init()
{
    _install = ui_fixture::new_installation();
    // A failure inside init() makes Qt Test pass over the test function, so the tests can use
    // _install without checking it for null.
    QVERIFY(_install);
}

void TestMainWindow::cleanup()
{
    // Destroying a QTemporaryDir deletes the directory with its contents, so a form changed by one
    // row cannot reach the next. This runs after a failed test too.
    _install.reset();
}

void TestMainWindow::is_built_from_its_form()
{
    auto window = make_window();
    // An empty text means that the form was accepted. Comparing it first makes a broken form show
    // its own message instead of a failure on some widget further down.
    QCOMPARE(window->form_error(), QString());
    QCOMPARE(window->windowTitle(), QStringLiteral("Tolvik device service 1.0.2"));
    QVERIFY(!window->windowIcon().isNull());

    // The other tests use these pointers mostly without a check of their own. A widget that they
    // come to rely on belongs in this list as well.
    const QList<QWidget *> contract {
        window->group_box_com_settings,
        window->group_box_firmware_update,
        window->line_edit_firmware,
        window->button_browse_firmware,
        window->button_update_firmware,
        window->group_box_developer_mode,
        window->group_box_key,
        window->line_edit_key,
        window->button_browse_key,
        window->button_set_key,
        window->group_box_identification,
        window->line_edit_serial_number,
        window->line_edit_hardware_version,
        window->check_box_auto_increment,
        window->button_set_serial_and_version,
        window->text_edit_logs,
        window->button_clean_log,
        window->combo_box_com_ports,
    };
    for (QWidget *widget : contract) {
        QVERIFY(widget);
        // isAncestorOf() also requires both widgets to be in the same window, so a widget left
        // behind in another top-level window fails here although its pointer is not null.
        QVERIFY(window->isAncestorOf(widget));
    }
    QVERIFY(window->group_box_developer_mode->isCheckable());
}

// The icon is optional where the form is not: without it form_error() stays empty and the widgets
// are still built.
void TestMainWindow::a_missing_icon_leaves_the_window_without_one()
{
    QVERIFY(QFile::remove(_install->filePath(QStringLiteral("gui/icon.png"))));
    auto window = make_window();
    QCOMPARE(window->form_error(), QString());
    // windowIcon() falls back to the application's icon when the window has none, so this also
    // relies on the test program setting no icon for the application.
    QVERIFY(window->windowIcon().isNull());
    QVERIFY(window->combo_box_com_ports);
}

void TestMainWindow::reports_an_unusable_form_data()
{
    // Each row breaks the installed form in one way: a regular expression
    // over its text and what replaces it (no pattern: the file is removed).
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QStringList>("message_parts");

    // The null pattern is what tells the test to delete the file instead of editing it.
    QTest::newRow("a missing form file is named with its path")
        << QString() << QString() << QStringList {"Cannot read the form file"};
    // [\s\S] also matches line breaks, which a plain dot does not, and ^ matches only at the very
    // start, so the whole text is replaced once by "not a form".
    QTest::newRow("a form that is no form file cannot be loaded")
        << "^[\\s\\S]*$"
        << "not a form" << QStringList {"Cannot load the form file"};
    QTest::newRow("a form whose top level is no main window is refused")
        << "class=\"QMainWindow\""
        << "class=\"QWidget\""
        << QStringList {"its top-level widget is a QWidget, not a QMainWindow"};
    QTest::newRow("a renamed widget is named as missing, with its kind")
        << "name=\"line_edit_key\""
        << "name=\"line_edit_secret\""
        << QStringList {"the widget \"line_edit_key\" (QLineEdit) is missing"};
    // Class and name must stand next to each other in this order for the pattern to match.
    // Matching the class alone would turn the other push buttons of the form into tool buttons
    // too.
    QTest::newRow("a widget of another kind is named with both kinds")
        << "class=\"QPushButton\" name=\"button_clean_log\""
        << "class=\"QToolButton\" name=\"button_clean_log\""
        << QStringList {"the widget \"button_clean_log\" is a QToolButton, not a QPushButton"};
    // \1 puts the matched name back, so "text_edit_logs" becomes "text_edit_logs_old" and the
    // check box is renamed likewise. Both must appear in one message, which shows that the search
    // does not stop at the first fault.
    QTest::newRow("every fault of the form is named at once")
        << "name=\"(text_edit_logs|check_box_auto_increment)\""
        << "name=\"\\1_old\""
        << QStringList {"\"text_edit_logs\" (QTextEdit) is missing",
                        "\"check_box_auto_increment\" (QCheckBox) is missing"};
    // A grid layout is a valid layout but no QBoxLayout, the kind the port selector is placed in,
    // so the form loads and is refused only for this.
    QTest::newRow("a port group without a box layout is refused")
        << "class=\"QHBoxLayout\" name=\"layout_com_settings\""
        << "class=\"QGridLayout\" name=\"layout_com_settings\""
        << QStringList {"\"group_box_com_settings\" has no box layout"};
    // Group 1 keeps the property name and whatever white space the form has before the value; only
    // "true" is exchanged for "false".
    QTest::newRow("a developer group without a check box is refused")
        << "(name=\"checkable\">\\s*<bool>)true"
        << "\\1false" << QStringList {"\"group_box_developer_mode\" is not checkable"};
}

// Breaks the form as the row says, builds the window and looks for the row's parts in
// form_error(). Only parts are compared, so the wording around them may change.
void TestMainWindow::reports_an_unusable_form()
{
    QFETCH(QString, pattern);
    QFETCH(QString, replacement);
    QFETCH(QStringList, message_parts);

    const QString form_path = _install->filePath(QStringLiteral("gui/main_window.ui"));
    if (pattern.isEmpty()) {
        QVERIFY(QFile::remove(form_path));
    } else {
        QVERIFY(ui_fixture::install_gui(*_install, [&](QString &form) {
            const QString before = form;
            form.replace(QRegularExpression(pattern), replacement);
            // A pattern that no longer matches would leave the form whole, and the row would then
            // fail further down with a misleading message, or test nothing. This names the cause.
            QVERIFY2(form != before, "the row's pattern must break the form");
        }));
    }

    auto window = make_window();
    const QString error = window->form_error();
    // The message gives the path as the platform writes it. On Linux toNativeSeparators() changes
    // nothing; on Windows it turns the slashes into backslashes.
    QVERIFY2(error.contains(QDir::toNativeSeparators(form_path)), qPrintable(error));
    for (const QString &part : message_parts)
        QVERIFY2(error.contains(part), qPrintable(error));
}

// The expected order is the form's label first, then whatever else the form holds, then the
// selector, then a stretch as the last item.
void TestMainWindow::places_the_port_selector_behind_the_form_contents()
{
    auto window = make_window();
    auto *layout = qobject_cast<QBoxLayout *>(window->group_box_com_settings->layout());
    QVERIFY(layout);
    QCOMPARE(window->combo_box_com_ports->parentWidget(), window->group_box_com_settings);
    const int count = layout->count();
    // Three items are the least that give label, selector and stretch a place each: indexes 0, 1
    // and 2. With two, count - 2 would be 0, the place of the label.
    QVERIFY(count >= 3);
    QVERIFY(qobject_cast<QLabel *>(layout->itemAt(0)->widget()));
    QCOMPARE(layout->itemAt(count - 2)->widget(), window->combo_box_com_ports);
    QVERIFY(layout->itemAt(count - 1)->spacerItem());
    // The stretch factor makes the empty space at the end take up spare width.
    QCOMPARE(layout->stretch(count - 1), 1);
    // lineEdit() is null for a combo box that cannot be edited, so this line also depends on the
    // selector accepting typed text.
    QCOMPARE(window->combo_box_com_ports->lineEdit()->placeholderText(),
             QStringLiteral("/dev/tty(ACM|S|USB)x"));
}

void TestMainWindow::takes_over_the_menu_and_status_bars_of_the_form()
{
    // Adds a menu bar, an action and a status bar just before the main window element closes. If
    // the form's text around that point changes, the replacement finds nothing and the check on
    // menu_bar below fails.
    QVERIFY(ui_fixture::install_gui(*_install, [](QString &form) {
        form.replace(QStringLiteral("\n </widget>\n <tabstops>"),
                     QStringLiteral("\n  <widget class=\"QMenuBar\" name=\"menu_bar\">"
                                    "<widget class=\"QMenu\" name=\"menu_help\">"
                                    "<property name=\"title\"><string>Help</string></property>"
                                    "<addaction name=\"action_about\"/></widget>"
                                    "<addaction name=\"menu_help\"/></widget>"
                                    "<action name=\"action_about\"><property name=\"text\">"
                                    "<string>About</string></property></action>"
                                    "<widget class=\"QStatusBar\" name=\"status_bar\"/>"
                                    "\n </widget>\n <tabstops>"));
    }));
    auto window = make_window();
    QCOMPARE(window->form_error(), QString());
    // menuWidget() is asked because menuBar() would create an empty bar when there is none, and a
    // bar lost on the way from the form would go unnoticed.
    auto *menu_bar = qobject_cast<QMenuBar *>(window->menuWidget());
    QVERIFY(menu_bar);
    QCOMPARE(menu_bar->objectName(), QStringLiteral("menu_bar"));
    QCOMPARE(menu_bar->actions().size(), 1);
    QCOMPARE(menu_bar->actions().first()->text(), QStringLiteral("Help"));
    // The form's actions belong to the form's own window, not to its menus:
    // they must survive the loaded shell.
    QMenu *menu_help = menu_bar->actions().first()->menu();
    QVERIFY(menu_help);
    QCOMPARE(menu_help->actions().size(), 1);
    QCOMPARE(menu_help->actions().first()->text(), QStringLiteral("About"));
    // Searched by name before statusBar() is called, since that call too creates a bar when none
    // is set. The comparison after it shows that the form's bar is the one in use.
    QVERIFY(window->findChild<QStatusBar *>(QStringLiteral("status_bar")));
    QCOMPARE(window->statusBar()->objectName(), QStringLiteral("status_bar"));
    window->show();
    // Showing the window makes it lay out the bars it took over, which the pointer checks above do
    // not do.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestMainWindow::developer_mode_is_off_at_start_and_follows_its_group()
{
    auto window = make_window();
    window->show();
    // isVisible() is true only if the parents are shown too. Without a shown window the checks for
    // hidden groups would pass whatever the developer mode does.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(!window->group_box_developer_mode->isChecked());
    QVERIFY(window->group_box_developer_mode->isVisible());
    QVERIFY(!window->group_box_key->isVisible());
    QVERIFY(!window->group_box_identification->isVisible());

    window->group_box_developer_mode->setChecked(true);
    QVERIFY(window->group_box_key->isVisible());
    QVERIFY(window->group_box_identification->isVisible());

    // These values are read back after the mode has been switched off and on again: hiding the
    // groups must not clear what was entered.
    ui_fixture::type_text(window->line_edit_key, QStringLiteral("secret key"));
    ui_fixture::type_text(window->line_edit_serial_number, QStringLiteral("1001"));
    ui_fixture::type_text(window->line_edit_hardware_version, QStringLiteral("1.2.3"));
    window->check_box_auto_increment->setChecked(true);

    window->group_box_developer_mode->setChecked(false);
    QVERIFY(!window->group_box_key->isVisible());
    QVERIFY(!window->group_box_identification->isVisible());

    window->group_box_developer_mode->setChecked(true);
    QVERIFY(window->group_box_key->isVisible());
    QCOMPARE(window->get_key(), QStringLiteral("secret key"));
    QCOMPARE(window->line_edit_serial_number->text(), QStringLiteral("1001"));
    QCOMPARE(window->line_edit_hardware_version->text(), QStringLiteral("1.2.3"));
    QVERIFY(window->check_box_auto_increment->isChecked());
}

void TestMainWindow::busy_state_disables_exactly_the_four_input_widgets()
{
    auto window = make_window();
    // A checkable group box disables its children while it is not checked, so the check below that
    // the widgets start out enabled needs this group switched on.
    window->group_box_developer_mode->setChecked(true);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->line_edit_firmware->setText(QStringLiteral("/tmp/image.cod"));

    // Only the outermost widgets are listed, because Qt disables the children of a disabled widget
    // along with it. in_disabled_part() extends the list to them: the port selector counts through
    // group_box_com_settings.
    const QList<QWidget *> disabled_while_busy {
        window->group_box_com_settings,
        window->group_box_firmware_update,
        window->group_box_developer_mode,
        window->button_update_firmware,
    };
    const auto in_disabled_part = [&](QWidget *widget) {
        for (QWidget *part : disabled_while_busy) {
            if (part == widget || part->isAncestorOf(widget))
                return true;
        }
        return false;
    };
    // Collected once and used for all three rounds, so the same widgets are compared before,
    // during and after the busy state. The list includes the inner widgets that Qt creates itself.
    QList<QWidget *> all = window->centralWidget()->findChildren<QWidget *>();
    // Pop-ups (the port list) are windows of their own, outside the layout.
    all.erase(std::remove_if(all.begin(), all.end(),
                             [&](QWidget *w) { return w->window() != window.get(); }),
              all.end());
    for (QWidget *widget : all)
        QVERIFY2(widget->isEnabled(), qPrintable(widget->objectName()));

    window->set_widgets_to_state(true);
    // The != makes this check work both ways: a widget in a listed part must be disabled, and a
    // widget outside must still be enabled. One widget too many fails just as one too few.
    for (QWidget *widget : all)
        QVERIFY2(widget->isEnabled() != in_disabled_part(widget),
                 qPrintable(widget->objectName() + " " + widget->metaObject()->className()));
    QVERIFY(!window->combo_box_com_ports->isEnabled());
    QVERIFY(window->text_edit_logs->isEnabled());
    QVERIFY(window->button_clean_log->isEnabled());
    // Disabling the developer group must not uncheck it, as that would hide the key and identity
    // groups in the middle of a task.
    QVERIFY(window->group_box_developer_mode->isChecked());
    QVERIFY(window->group_box_key->isVisible());
    QCOMPARE(window->line_edit_firmware->text(), QStringLiteral("/tmp/image.cod"));

    window->set_widgets_to_state(false);
    for (QWidget *widget : all)
        QVERIFY2(widget->isEnabled(), qPrintable(widget->objectName()));
}

void TestMainWindow::refuses_to_close_while_busy_data()
{
    QTest::addColumn<bool>("task_ends_while_message_is_shown");
    QTest::newRow("the window stays open while the task runs") << false;
    // Here the busy state ends before OK is pressed. The refusal must still stand, so the user has
    // to ask again for the window to close.
    QTest::newRow("the window stays open even when the task ends during the message") << true;
}

void TestMainWindow::refuses_to_close_while_busy()
{
    QFETCH(bool, task_ends_while_message_is_shown);

    auto window = make_window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->set_widgets_to_state(true);

    // Copied out while the message box is open, since it may no longer exist once close() has
    // returned.
    QString title, text;
    QMessageBox::StandardButtons buttons;
    QWidget *box_parent = nullptr;
    bool answered = false;
    // Has to be arranged before close() is called: the message box is modal and close() does not
    // return until it is answered, so the callback runs from within that call.
    answer_modal_dialog(window.get(), [&](QWidget *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        if (box) {
            title = box->windowTitle();
            text = box->text();
            buttons = box->standardButtons();
            box_parent = box->parentWidget();
        }
        if (task_ends_while_message_is_shown)
            window->set_widgets_to_state(false);
        answered = true;
        // A dialog of an unexpected kind is closed as well. Left open, it would hold up the
        // close() call below and the test would hang instead of failing on the empty title.
        if (box)
            box->button(QMessageBox::Ok)->click();
        else
            dialog->close();
    });
    QVERIFY(!window->close());
    // Shows that a dialog did appear; a close() refused in silence would pass the line above.
    QVERIFY(answered);
    QCOMPARE(title, QStringLiteral("Information"));
    QCOMPARE(text, QStringLiteral("You need to wait for the update to complete"));
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box_parent, window.get());
    QVERIFY(window->isVisible());

    // A refused close must not write the settings yet. The same file has to exist after the
    // accepted close at the end of this test.
    QVERIFY(!QFile::exists(_install->filePath(QString::fromLatin1(CONFIG_NAME))));

    window->set_widgets_to_state(false);
    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    QVERIFY(QFile::exists(_install->filePath(QString::fromLatin1(CONFIG_NAME))));
}

void TestMainWindow::closes_when_not_busy()
{
    const QString config = _install->filePath(QString::fromLatin1(CONFIG_NAME));
    QVERIFY(!QFile::exists(config));
    auto window = make_window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    ui_fixture::LogLines log;

    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    // Written even though the remembered directory never moved.
    QVERIFY(QFile::exists(config));
    // With no settings file to start from, the remembered directory is the installation itself.
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    QCOMPARE(get_params(_install->path()),
             (Params {{QStringLiteral("dirname"), _install->path()}}));
    QCOMPARE(log.lines, QStringList());
}

void TestMainWindow::a_settings_file_that_cannot_be_written_is_reported_and_the_window_closes()
{
    const QString program_dir = _install->filePath(QStringLiteral("no such folder"));
    // Built directly instead of through make_window(), to pass a program directory that was never
    // created. The form still comes from the installation, so only saving the settings fails.
    MainWindow window(&_queue, _install->path(), program_dir, QStringLiteral("linux"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ui_fixture::LogLines log;

    // A failed save costs a warning and nothing more: close() must still return true, or the user
    // could not leave the program.
    QVERIFY(window.close());
    QCOMPARE(log.lines, QStringList {"WARNING - Cannot save settings file"});
}

void TestMainWindow::key_is_masked_unless_the_user_shows_it()
{
    auto window = make_window();
    window->group_box_developer_mode->setChecked(true);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->line_edit_key->echoMode(), QLineEdit::Password);
    QVERIFY(window->tool_button_show_key);

    // The button may get its size only once the layout has run, and the mouse events below are
    // aimed at its centre. QTRY_VERIFY processes events until then.
    QTRY_VERIFY(window->tool_button_show_key->height() > 0);

    // Shown while held down, masked as soon as it is let go: a click leaves
    // nothing in clear.
    QTest::mousePress(window->tool_button_show_key, Qt::LeftButton);
    QCOMPARE(window->line_edit_key->echoMode(), QLineEdit::Normal);
    QTest::mouseRelease(window->tool_button_show_key, Qt::LeftButton);
    QCOMPARE(window->line_edit_key->echoMode(), QLineEdit::Password);
    // A click is a press and a release, so it must end masked. A button that toggled would leave
    // the key readable here.
    QTest::mouseClick(window->tool_button_show_key, Qt::LeftButton);
    QCOMPARE(window->line_edit_key->echoMode(), QLineEdit::Password);
}

void TestMainWindow::identity_fields_take_only_their_forms_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("acceptable");

    // These 24 digits exceed any 64-bit number and are still accepted: the field limits the
    // characters, not the value.
    QTest::newRow("a serial number of many digits is taken") << "line_edit_serial_number"
                                                             << "123456789012345678901234"
                                                             << "123456789012345678901234" << true;
    QTest::newRow("leading zeros stay in the serial number") << "line_edit_serial_number"
                                                             << "007"
                                                             << "007" << true;
    // The minus sign and the letter are dropped one by one as they are typed, and the digits
    // around them stay: "-12a3" becomes "123".
    QTest::newRow("letters and signs are refused in the serial number") << "line_edit_serial_number"
                                                                        << "-12a3"
                                                                        << "123" << true;
    QTest::newRow("a version of three groups is taken") << "line_edit_hardware_version"
                                                        << "1.02.3"
                                                        << "1.02.3" << true;
    // "1.2" may still grow into "1.2.3", so it cannot be refused while typing. Only
    // hasAcceptableInput() tells it from a complete version.
    QTest::newRow("a version of two groups stays but is not acceptable")
        << "line_edit_hardware_version"
        << "1.2"
        << "1.2" << false;
    // Only the third dot is refused; the 4 typed after it joins the third group, which gives
    // "1.2.34".
    QTest::newRow("a fourth group is refused") << "line_edit_hardware_version"
                                               << "1.2.3.4"
                                               << "1.2.34" << true;
}

void TestMainWindow::identity_fields_take_only_their_forms()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(bool, acceptable);

    auto window = make_window();
    window->group_box_developer_mode->setChecked(true);
    auto *edit = window->findChild<QLineEdit *>(field);
    QVERIFY(edit);
    // Typing lets the field refuse a single character and go on with the next. setText() would put
    // the whole text in at once without that filter.
    ui_fixture::type_text(edit, typed);
    QCOMPARE(edit->text(), shown);
    QCOMPARE(edit->hasAcceptableInput(), acceptable);
}

void TestMainWindow::write_log_colours_by_level_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("colour");

    QTest::newRow("an INFO line is black") << "INFO"
                                           << "black";
    QTest::newRow("a WARNING line is blue") << "WARNING"
                                            << "blue";
    QTest::newRow("an ERROR line is red") << "ERROR"
                                          << "red";
    // Only WARNING and ERROR have colours of their own; any other level falls back to that of
    // INFO.
    QTest::newRow("a line of any other level is black") << "CRITICAL"
                                                        << "black";
}

void TestMainWindow::write_log_colours_by_level()
{
    QFETCH(QString, level);
    QFETCH(QString, colour);

    auto window = make_window();
    // A line of another colour first: each record sets its own colour.
    window->write_log(record(level == "ERROR" ? "WARNING" : "ERROR", "before"));
    window->write_log(record(level, "Firmware file: image.cod"));

    const QStringList texts = paragraphs(window->text_edit_logs);
    QCOMPARE(texts.size(), 2);
    QCOMPARE(texts.last(), "2024-05-06 07:08:09,010 " + level + " - Firmware file: image.cod");
    QCOMPARE(text_colours(window->text_edit_logs).last(), QColor(colour));
}

void TestMainWindow::write_log_colours_every_line_of_a_record()
{
    auto window = make_window();
    window->write_log(record("INFO", "first"));
    // One record with two line breaks gives three paragraphs, and each must be red, not just the
    // one that names the level. The tabs stay as they are.
    window->write_log(record("ERROR", "Writing key\n\tport: com:///dev/ttyUSB0\n\tdone"));

    QCOMPARE(paragraphs(window->text_edit_logs),
             (QStringList {"2024-05-06 07:08:09,010 INFO - first",
                           "2024-05-06 07:08:09,010 ERROR - Writing key",
                           "\tport: com:///dev/ttyUSB0", "\tdone"}));
    const QList<QColor> colours = text_colours(window->text_edit_logs);
    QCOMPARE(colours.size(), 4);
    QCOMPARE(colours.first(), QColor("black"));
    for (int i = 1; i < colours.size(); ++i)
        QCOMPARE(colours.at(i), QColor("red"));
}

void TestMainWindow::write_log_shows_markup_literally()
{
    auto window = make_window();
    const QString message = QStringLiteral("<b>bold</b> &amp; <font color=\"green\">x</font><br>y");
    window->write_log(record("WARNING", message));

    // Equal plain text shows that the tags and the &amp; were not interpreted. The single blue
    // entry below adds that <br> started no paragraph and the font tag changed no colour.
    QCOMPARE(window->text_edit_logs->toPlainText(), "2024-05-06 07:08:09,010 WARNING - " + message);
    QCOMPARE(text_colours(window->text_edit_logs), QList<QColor> {QColor("blue")});
}

void TestMainWindow::write_log_leaves_an_empty_paragraph_after_a_final_line_break()
{
    auto window = make_window();
    // The message ends in a line break, which must remain visible as an empty paragraph: two
    // records give four paragraphs, the third of them empty.
    window->write_log(record("ERROR", "Incorrect URL format. Must be one of:\n\"a\"\n"));
    window->write_log(record("INFO", "next"));

    QCOMPARE(paragraphs(window->text_edit_logs),
             (QStringList {"2024-05-06 07:08:09,010 ERROR - Incorrect URL format. Must be one of:",
                           "\"a\"", "", "2024-05-06 07:08:09,010 INFO - next"}));
}

// Even an empty text document holds one paragraph, so a line break written before the first record
// would leave a blank line at the top. The second half checks the same after clear(), when the
// colour must again be the new record's own.
void TestMainWindow::write_log_starts_at_the_top_of_an_empty_view()
{
    auto window = make_window();
    window->write_log(record("INFO", "one"));
    QCOMPARE(paragraphs(window->text_edit_logs),
             QStringList {"2024-05-06 07:08:09,010 INFO - one"});

    window->text_edit_logs->clear();
    window->write_log(record("WARNING", "two"));
    QCOMPARE(paragraphs(window->text_edit_logs),
             QStringList {"2024-05-06 07:08:09,010 WARNING - two"});
    QCOMPARE(text_colours(window->text_edit_logs), QList<QColor> {QColor("blue")});
}

void TestMainWindow::clear_button_empties_the_log_view()
{
    auto window = make_window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->write_log(record("INFO", "one"));
    window->write_log(record("ERROR", "two"));

    QTest::mouseClick(window->button_clean_log, Qt::LeftButton);
    QVERIFY(window->text_edit_logs->document()->isEmpty());
}

void TestMainWindow::records_logged_on_another_thread_reach_the_view()
{
    auto window = make_window();
    // Connects the logger to this window only. The other log tests call write_log() themselves and
    // do not depend on the handler.
    tolvik_handler().add_slot(window.get(), &MainWindow::write_log);

    std::thread worker([] { tolvik_logger().warn("Device answered {}", 7); });
    // The worker has finished before the view is looked at. The wait that follows runs the event
    // loop, which anything queued for this thread needs in order to be delivered.
    worker.join();
    QTRY_VERIFY_WITH_TIMEOUT(!window->text_edit_logs->document()->isEmpty(), 10000);
    const QString line = window->text_edit_logs->toPlainText();
    // This record carries the real time, so the line is matched by its shape. The anchors at both
    // ends also rule out a second line.
    QVERIFY2(
        QRegularExpression(
            QStringLiteral(
                "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} WARNING - Device answered 7$"))
            .match(line)
            .hasMatch(),
        qPrintable(line));
    QCOMPARE(text_colours(window->text_edit_logs), QList<QColor> {QColor("blue")});
}

// Supplies main() with a QApplication, so this file becomes a program of its own. The .moc include
// is needed because a class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"

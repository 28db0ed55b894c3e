// The window's parts beyond the form contract, and the keyboard and mouse
// habits around them: an older form still gives every part, one dropped file
// fills the firmware field, every button answers to its mnemonic, Tab goes
// top to bottom, Return starts nothing, "Save log..." writes the log's bytes.

#include "app/task_queue.h"
#include "device/serial_ports.h"
#include "settings/settings.h"
#include "ui/combo_box_for_coms.h"
#include "ui/log_file.h"
#include "ui/main_window.h"
#include "ui_fixture.h"

#include "test_files.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTextEdit>
#include <QToolButton>
#include <QUrl>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

using test_files::write_file;

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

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

// Answers the next modal dialog once it is up, from its own event loop.
void answer_modal_dialog(QObject *context, std::function<void(QWidget *)> answer)
{
    auto *timer = new QTimer(context);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        if (QWidget *dialog = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            answer(dialog);
        }
    });
    timer->start();
}

// Chooses path in the next file dialog, typed into its name field; then
// runs after, for a dialog that may follow.
void answer_file_dialog(QObject *context, const QString &path, QString *directory,
                        std::function<void()> after = {})
{
    answer_modal_dialog(context, [path, directory, after](QWidget *widget) {
        auto *dialog = qobject_cast<QFileDialog *>(widget);
        if (!dialog) {
            widget->close();
            return;
        }
        *directory = dialog->directory().absolutePath();
        if (auto *list = dialog->findChild<QAbstractItemView *>(QStringLiteral("listView")))
            list->clearSelection();
        if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->setText(path);
        static_cast<QDialog *>(dialog)->accept();
        if (after)
            after();
    });
}

enum class Payload { OneFile, TwoFiles, Folder, RemoteUrl, MissingFile, PlainText };

} // namespace

Q_DECLARE_METATYPE(Payload)

class TestWindowParts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void the_form_gives_every_part_under_its_name();
    void a_form_without_a_part_still_gives_it_data();
    void a_form_without_a_part_still_gives_it();

    void a_dropped_file_fills_the_firmware_field_and_moves_the_directory_data();
    void a_dropped_file_fills_the_firmware_field_and_moves_the_directory();
    void nothing_is_dropped_while_busy();

    void every_button_answers_to_its_own_mnemonic_data();
    void every_button_answers_to_its_own_mnemonic();
    void no_two_mnemonics_are_the_same();
    void tab_goes_top_to_bottom_and_left_to_right();
    void return_in_a_field_starts_no_task();
    void the_port_placeholder_shows_greyed_in_the_window();

    void text_files_end_their_lines_as_the_system_does_data();
    void text_files_end_their_lines_as_the_system_does();
    void save_log_writes_the_views_lines_as_utf8();
    void a_log_that_cannot_be_saved_is_reported_and_leaves_no_file_data();
    void a_log_that_cannot_be_saved_is_reported_and_leaves_no_file();
    void a_failed_save_is_told_in_a_message_box();

private:
    std::unique_ptr<MainWindow> make_window();
    // Every field filled so that each start command would queue its task.
    void fill_everything(MainWindow &window);

    std::unique_ptr<QTemporaryDir> _install;
    TaskQueue _queue;
};

void TestWindowParts::init()
{
    _install = std::make_unique<QTemporaryDir>();
    QVERIFY(_install->isValid());
    QVERIFY(ui_fixture::install_gui(*_install));
    while (!_queue.empty())
        _queue.take(0);
}

void TestWindowParts::cleanup()
{
    set_port_enumerator({});
    _install.reset();
}

std::unique_ptr<MainWindow> TestWindowParts::make_window()
{
    return std::make_unique<MainWindow>(&_queue, _install->path(), _install->path(),
                                        QStringLiteral("linux"));
}

void TestWindowParts::fill_everything(MainWindow &window)
{
    set_port_enumerator([] { return QStringList {"/dev/ttyUSB0"}; });
    window.combo_box_com_ports->setEditText(QStringLiteral("/dev/ttyUSB0"));
    window.line_edit_firmware->setText(_install->filePath(QStringLiteral("gui/icon.png")));
    window.group_box_developer_mode->setChecked(true);
    window.line_edit_key->setText(QStringLiteral("k3y"));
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

void TestWindowParts::a_dropped_file_fills_the_firmware_field_and_moves_the_directory_data()
{
    QTest::addColumn<Payload>("payload");
    QTest::addColumn<bool>("taken");
    QTest::newRow("one file from a file manager is taken") << Payload::OneFile << true;
    QTest::newRow("two files are refused") << Payload::TwoFiles << false;
    QTest::newRow("a folder is refused") << Payload::Folder << false;
    QTest::newRow("a remote URL is refused") << Payload::RemoteUrl << false;
    QTest::newRow("a file that is gone is refused") << Payload::MissingFile << false;
    QTest::newRow("plain text is refused") << Payload::PlainText << false;
}

void TestWindowParts::a_dropped_file_fills_the_firmware_field_and_moves_the_directory()
{
    QFETCH(Payload, payload);
    QFETCH(bool, taken);

    QTemporaryDir files;
    QVERIFY(QDir(files.path()).mkpath(QStringLiteral("images")));
    const QString image = files.filePath(QStringLiteral("images/new image.cod"));
    const QString other = files.filePath(QStringLiteral("images/other.cod"));
    QVERIFY(write_file(image, "image"));
    QVERIFY(write_file(other, "other"));

    QMimeData mime;
    switch (payload) {
    case Payload::OneFile:
        mime.setUrls({QUrl::fromLocalFile(image)});
        break;
    case Payload::TwoFiles:
        mime.setUrls({QUrl::fromLocalFile(image), QUrl::fromLocalFile(other)});
        break;
    case Payload::Folder:
        mime.setUrls({QUrl::fromLocalFile(files.filePath(QStringLiteral("images")))});
        break;
    case Payload::RemoteUrl:
        mime.setUrls({QUrl(QStringLiteral("https://example.org/image.cod"))});
        break;
    case Payload::MissingFile:
        mime.setUrls({QUrl::fromLocalFile(files.filePath(QStringLiteral("gone.cod")))});
        break;
    case Payload::PlainText:
        mime.setText(image);
        break;
    }

    auto window = make_window();
    window->line_edit_firmware->setText(QStringLiteral("/old/image.cod"));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Over the firmware field itself: the field hands the drop to the window.
    QVERIFY(!window->line_edit_firmware->acceptDrops());
    QVERIFY(window->acceptDrops());
    const QPoint at = window->line_edit_firmware->mapTo(window.get(), QPoint(5, 5));

    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    QCOMPARE(enter.isAccepted(), taken);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    QCOMPARE(drop.isAccepted(), taken);

    QCOMPARE(window->line_edit_firmware->text(), taken ? image : QStringLiteral("/old/image.cod"));
    QVERIFY(window->close());
    QCOMPARE(get_params(_install->path()),
             (Params {{QStringLiteral("dirname"),
                       taken ? files.filePath(QStringLiteral("images")) : _install->path()}}));
}

void TestWindowParts::nothing_is_dropped_while_busy()
{
    QTemporaryDir files;
    const QString image = files.filePath(QStringLiteral("image.cod"));
    QVERIFY(write_file(image, "image"));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(image)});

    auto window = make_window();
    window->set_widgets_to_state(true);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    QVERIFY(!enter.isAccepted());
    QDropEvent drop(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    QCOMPARE(window->line_edit_firmware->text(), QString());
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
    answer_modal_dialog(window.get(), [](QWidget *dialog) { dialog->close(); });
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

void TestWindowParts::text_files_end_their_lines_as_the_system_does_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("line_break");
    QTest::newRow("Windows ends lines in CR LF") << "windows"
                                                 << "\r\n";
    QTest::newRow("Linux ends lines in LF") << "linux"
                                            << "\n";
    QTest::newRow("any other system ends lines in LF") << "freebsd"
                                                       << "\n";
}

void TestWindowParts::text_files_end_their_lines_as_the_system_does()
{
    QFETCH(QString, system);
    QFETCH(QString, line_break);
    QCOMPARE(text_line_break(system), line_break);
}

void TestWindowParts::save_log_writes_the_views_lines_as_utf8()
{
    auto window = make_window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Through the view's own slot, as records arrive.
    window->write_log(LogRecord {"INFO", "2024-05-06 07:08:09,010",
                                 QString::fromUtf8("Starting firmware update\n\tCOM port: "
                                                   "com:///dev/ttyUSB0\n\tFirmware file: "
                                                   "Gr\u00fc\u00dfe \u2013 \u043a\U0001F511.cod")});
    window->write_log(LogRecord {"ERROR", "2024-05-06 07:08:10,020", "Fail"});
    window->write_log(LogRecord {"INFO", "2024-05-06 07:08:11,030", "a\u00a0b"});

    QTemporaryDir target;
    const QString path = target.filePath(QStringLiteral("saved.log"));
    QString directory;
    answer_file_dialog(window.get(), path, &directory);
    QTest::mouseClick(window->button_save_log, Qt::LeftButton);

    QCOMPARE(directory, _install->path()); // the remembered directory
    const QByteArray expected =
        QByteArray("2024-05-06 07:08:09,010 INFO - Starting firmware update\n"
                   "\tCOM port: com:///dev/ttyUSB0\n"
                   "\tFirmware file: Gr\xc3\xbc\xc3\x9f"
                   "e \xe2\x80\x93 \xd0\xba\xf0\x9f\x94\x91.cod\n"
                   "2024-05-06 07:08:10,020 ERROR - Fail\n"
                   "2024-05-06 07:08:11,030 INFO - a\xc2\xa0"
                   "b\n");
    QCOMPARE(read_file(path), expected);
    // Only the file chosen: no temporary file is left beside it.
    QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList {"saved.log"});
    // Saving does not move where the dialogs open.
    QVERIFY(window->close());
    QCOMPARE(get_params(_install->path()),
             (Params {{QStringLiteral("dirname"), _install->path()}}));
}

void TestWindowParts::a_log_that_cannot_be_saved_is_reported_and_leaves_no_file_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("a folder that does not exist") << "no such folder/saved.log";
    QTest::newRow("a path through a file") << "plain file/saved.log";
    QTest::newRow("a name that is a folder") << "folder";
}

void TestWindowParts::a_log_that_cannot_be_saved_is_reported_and_leaves_no_file()
{
    QFETCH(QString, path);
    QTemporaryDir target;
    QVERIFY(write_file(target.filePath(QStringLiteral("plain file")), "kept"));
    QVERIFY(QDir(target.path()).mkpath(QStringLiteral("folder")));
    const QStringList before =
        QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    const QString error = write_file_atomically(target.filePath(path), "log line\n");
    QVERIFY(!error.isEmpty());
    QCOMPARE(QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    QCOMPARE(read_file(target.filePath(QStringLiteral("plain file"))), QByteArray("kept"));
}

void TestWindowParts::a_failed_save_is_told_in_a_message_box()
{
    auto window = make_window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    ui_fixture::LogLines log;
    QTemporaryDir target;
    const QString path = target.filePath(QStringLiteral("missing folder/saved.log"));
    QString directory, title, text;
    // The message box comes once the file dialog has gone.
    answer_file_dialog(window.get(), path, &directory, [&] {
        answer_modal_dialog(window.get(), [&](QWidget *dialog) {
            if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
                title = box->windowTitle();
                text = box->text();
            }
            dialog->close();
        });
    });
    QTest::mouseClick(window->button_save_log, Qt::LeftButton);
    QTRY_VERIFY(!text.isEmpty());
    QCOMPARE(title, QStringLiteral("Save log"));
    QVERIFY2(text.startsWith(QStringLiteral("The log could not be saved to ") + path),
             qPrintable(text));
    QCOMPARE(log.lines, QStringList());
}

QTEST_MAIN(TestWindowParts)
#include "tst_window_parts.moc"

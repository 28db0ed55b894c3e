/*
 * Presses the command buttons of the main window and checks what follows: either one task in the
 * queue with the right arguments, or one log line and no task. The tests take the tasks out of the
 * queue themselves and only inspect them, so no device is needed, and the list of ports comes from
 * a function set by the test. The other tests answer the file dialogs, follow the directory these
 * remember, read key files and advance the serial number. The answer to a dialog has to be
 * arranged before the button is clicked, because the click returns only when the dialog is closed.
 */
#include "device/device_operations.h"
#include "device/serial_ports.h"
#include "secrets/secret_text.h"
#include "settings/settings.h"
#include "tasks/task_queue.h"
#include "ui/combo_box_for_coms.h"
#include "ui/main_window.h"
#include "ui_fixture.h"

#include "fifo.h"
#include "test_files.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <memory>

Q_DECLARE_METATYPE(Task)

namespace {

using test_files::write_file;

// Marks the place in a row where the task must carry the window itself. The rows are built before
// there is any window, so they cannot hold the pointer.
const QString WINDOW = QStringLiteral("<the window>");

// Everything a refused command must leave as it was.
QStringList field_texts(const MainWindow &window)
{
    // The tick is turned into text so that one comparison of two lists covers all the values, and
    // a failure names the position that differs.
    return {window.combo_box_com_ports->currentText(),
            window.line_edit_firmware->text(),
            window.get_key(),
            window.line_edit_serial_number->text(),
            window.line_edit_hardware_version->text(),
            window.check_box_auto_increment->isChecked() ? "ticked" : "not ticked"};
}

} // namespace

class TestMainWindowCommands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void start_commands_check_in_order_data();
    void start_commands_check_in_order();
    void each_press_queues_its_own_values();

    void firmware_dialog_fills_the_path_and_moves_the_directory();
    void cancelled_dialogs_change_nothing();
    void the_remembered_directory_moves_between_the_dialogs();
    void the_remembered_directory_comes_from_the_settings_file_and_goes_back();
    void key_dialog_reads_the_whole_file_data();
    void key_dialog_reads_the_whole_file();
    void key_dialog_refuses_a_fifo_without_waiting();

    void increment_advances_the_serial_number_data();
    void increment_advances_the_serial_number();
    void increment_can_be_invoked_by_name_queued();

private:
    std::unique_ptr<MainWindow> make_window()
    {
        // Developer mode is asked for because the key and identity groups stay hidden without it.
        return ui_fixture::make_window(*_install, &_queue, ui_fixture::Mode::Developer);
    }

    std::unique_ptr<QTemporaryDir> _install;
    // Shared by all tests and rows of this class, which is why init() has to empty it.
    TaskQueue _queue;
};

void TestMainWindowCommands::init()
{
    _install = ui_fixture::new_installation();
    QVERIFY(_install);
    // take(0) gives an empty result once nothing is left, which ends the loop. A task left behind
    // by a failed row would otherwise be counted in the next one.
    while (_queue.take(0)) { }
}

void TestMainWindowCommands::cleanup()
{
    // The enumerator is set by a free function and not on a window, so it would stay in force for
    // the following tests if it were not taken back here.
    set_port_enumerator({});
    _install.reset();
}

// Each row gives the contents of the window, the button to press, the log lines expected and the
// arguments expected in the queue. An empty argument list means that the command must be refused.
// Rows with two faults fix the order of the checks, because only the first fault may be logged.
void TestMainWindowCommands::start_commands_check_in_order_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("typed_port");
    QTest::addColumn<QString>("picked_port");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QStringList>("logged");
    QTest::addColumn<QVariantList>("queued");

    // The defaults are good for all three buttons, so a row sets only what it is about. Assigning
    // Row() brings them back; rows without that assignment build on the changes of the row before.
    struct Row
    {
        QStringList present {"/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyAMA0"};
        QString typed_port = "/dev/ttyUSB0";
        QString picked_port;
        QString firmware = "/no/such/dir/image.cod";
        QString key = "k3y";
        QString serial = "1001";
        QString version = "1.2.3";
    };
    const QString url = "com:///dev/ttyUSB0";
    const auto row = [](const QString &name, const QString &button, const Row &r,
                        const QStringList &logged, const QVariantList &queued) {
        QTest::newRow(qPrintable(name))
            << button << r.present << r.typed_port << r.picked_port << r.firmware << r.key
            << r.serial << r.version << logged << queued;
    };
    const QStringList no_url {"WARNING - You must specify device URL"};

    // The port is checked first and alike for all three commands, so these rows are repeated for
    // each button.
    const QStringList buttons {"button_update_firmware", "button_set_key",
                               "button_set_serial_and_version"};
    for (const QString &button : buttons) {
        Row r;
        r.typed_port.clear();
        row(button + ": an empty port entry is refused before anything else", button, r, no_url,
            {});
        // The port entry is still empty from the row above, now with the other fields empty too.
        // The log must still name the URL alone.
        r.firmware.clear();
        r.key.clear();
        r.serial.clear();
        r.version.clear();
        row(button + ": an empty port entry is named even when every field is empty", button, r,
            no_url, {});
        r = Row();
        // Begins like a good name but lacks the number, so it gives no URL and gets the same
        // warning as an empty entry.
        r.typed_port = "/dev/ttyUSB";
        row(button + ": a port name without its number is refused", button, r, no_url, {});
        r = Row();
        r.picked_port = "/dev/ttyAMA0";
        row(button + ": a listed port of another kind is refused", button, r, no_url, {});
        r = Row();
        // This name is well formed, so it passes the first check and fails only because the port
        // is not in the list. That is a different message and a higher level.
        r.typed_port = "/dev/ttyACM3";
        row(button + ": a port that is not present is refused at ERROR", button, r,
            {"ERROR - Not available port"}, {});
        r.firmware.clear();
        r.key.clear();
        row(button + ": a port that is not present is named before the fields", button, r,
            {"ERROR - Not available port"}, {});
    }

    const QString update = "button_update_firmware";
    Row r;
    r.firmware.clear();
    row("an update without a firmware file is refused", update, r,
        {"WARNING - You must specify firmware file"}, {});
    r = Row();
    // The press does not look at the file: a path that leads nowhere is queued as it stands, and
    // finding out is left to the task.
    row("an update of a file that does not exist is queued all the same", update, r, {},
        {url, "/no/such/dir/image.cod"});
    r.key.clear();
    r.serial.clear();
    r.version.clear();
    r.typed_port = "/dev/ttyS0";
    row("an update needs neither key nor identity", update, r, {},
        {"com:///dev/ttyS0", "/no/such/dir/image.cod"});

    const QString key = "button_set_key";
    r = Row();
    r.key.clear();
    row("a key write without a key is refused", key, r, {"WARNING - You must specify key"}, {});
    // Only an empty key counts as missing. Blanks may be part of a key, so they must not be
    // trimmed.
    r.key = "   ";
    row("a key write takes a key of blanks", key, r, {}, {url, secret_value("   ")});
    r = Row();
    r.firmware.clear();
    r.serial.clear();
    r.version.clear();
    row("a key write needs neither firmware nor identity", key, r, {}, {url, secret_value("k3y")});
    // The device library takes 4000 bytes of UTF-8; a longer key would only fail there.
    r = Row();
    // Exactly at the limit, with one byte per character; the row after it goes over.
    r.key = QString(4000, QLatin1Char('k'));
    row("a key write takes a key of 4000 bytes", key, r, {}, {url, secret_value(r.key)});
    // U+00E9 takes two bytes in UTF-8, so 2001 characters make 4002 bytes. A limit that counted
    // characters would let this key through.
    r.key = QString(2001, QChar(0xe9));
    row("a key of 4002 bytes in UTF-8 is refused", key, r,
        {"WARNING - Key must not exceed 4000 bytes in UTF-8"}, {});

    const QString ident = "button_set_serial_and_version";
    r = Row();
    r.key.clear();
    r.serial.clear();
    row("an identity write without a key is refused before the serial number", ident, r,
        {"WARNING - You must specify key"}, {});
    r = Row();
    r.serial.clear();
    r.version = "1.2";
    row("an identity write without a serial number is refused before the version", ident, r,
        {"WARNING - You must specify serial number"}, {});
    r = Row();
    // One more than the largest 32-bit number, 4294967295. The version is incomplete as well, and
    // the log must name the number only.
    r.serial = "4294967296";
    r.version = "1.2";
    row("a serial number above 32 bits is refused before the version", ident, r,
        {"WARNING - Serial number must not exceed 4294967295"}, {});
    // Thirty digits do not fit into 64 bits either, so a plain conversion fails instead of giving
    // a large number. The user must get the same message, not one about a missing number.
    r.serial = "123456789012345678901234567890";
    r.version = "1.2.3";
    row("a serial number beyond 64 bits is refused the same way", ident, r,
        {"WARNING - Serial number must not exceed 4294967295"}, {});
    r = Row();
    // One byte over the limit and no serial number: the length of the key is checked before the
    // serial number is looked at.
    r.key = QString(4001, QLatin1Char('k'));
    r.serial.clear();
    row("an identity write with a key too long for the device is refused before the serial number",
        ident, r, {"WARNING - Key must not exceed 4000 bytes in UTF-8"}, {});
    r = Row();
    // Four characters and 252 digits make 256 bytes, one over the limit. The version has its three
    // groups, so nothing but its length is at fault.
    r.version = "1.2." + QString(252, QLatin1Char('3'));
    row("a version longer than the device takes is refused", ident, r,
        {"WARNING - Hardware version must not exceed 255 bytes in UTF-8"}, {});
    r = Row();
    // The field lets "1.2" stand while it is being typed, so the command has to refuse it. The
    // message is the same as for an empty version.
    r.version = "1.2";
    row("a version of two groups is refused", ident, r, {"WARNING - You must specify version"}, {});
    r.version.clear();
    row("an empty version is refused", ident, r, {"WARNING - You must specify version"}, {});
    r = Row();
    // The window goes first in the queued arguments, which the other two commands do not carry.
    // The number is a qulonglong, and the test compares the type as well as the value.
    row("an identity write queues the window, URL, key, number and version", ident, r, {},
        {WINDOW, url, secret_value("k3y"), qulonglong(1001), "1.2.3"});
    r.serial = "4294967295";
    row("the largest 32-bit serial number is queued", ident, r, {},
        {WINDOW, url, secret_value("k3y"), qulonglong(4294967295u), "1.2.3"});
    // The serial number travels as a number, so "007" arrives as 7, while the field itself must
    // still read "007" afterwards.
    r.serial = "007";
    row("leading zeros of the serial number are dropped", ident, r, {},
        {WINDOW, url, secret_value("k3y"), qulonglong(7), "1.2.3"});
    // These are the Arabic-Indic digits four and two. The field accepts them as digits, so the
    // command must read them as 42 and not fail on them.
    r.serial = QString::fromUtf8("\u0664\u0662");
    row("serial digits of another script count with their values", ident, r, {},
        {WINDOW, url, secret_value("k3y"), qulonglong(42), "1.2.3"});
    r = Row();
    // Unlike the serial number the version stays text, zeros included. The key of one blank and
    // the empty firmware field must not stand in the way.
    r.version = "01.002.3";
    r.key = " ";
    r.firmware.clear();
    row("a version with leading zeros travels as typed", ident, r, {},
        {WINDOW, url, secret_value(" "), qulonglong(1001), "01.002.3"});
}

void TestMainWindowCommands::start_commands_check_in_order()
{
    QFETCH(QString, button);
    QFETCH(QStringList, present);
    QFETCH(QString, typed_port);
    QFETCH(QString, picked_port);
    QFETCH(QString, firmware);
    QFETCH(QString, key);
    QFETCH(QString, serial);
    QFETCH(QString, version);
    QFETCH(QStringList, logged);
    QFETCH(QVariantList, queued);

    // Set before the window is built, and with its own copy of the list, since the function stays
    // in force until cleanup().
    set_port_enumerator([present] { return present; });
    auto window = make_window();
    window->combo_box_com_ports->showPopup();
    window->combo_box_com_ports->hidePopup();
    if (!picked_port.isEmpty())
        window->combo_box_com_ports->setCurrentText(picked_port);
    ui_fixture::type_text(window->combo_box_com_ports->lineEdit(), typed_port);
    window->line_edit_firmware->setText(firmware);
    window->enter_key(key);
    ui_fixture::type_text(window->line_edit_serial_number, serial);
    ui_fixture::type_text(window->line_edit_hardware_version, version);
    // Makes sure that the fields took the text of the row. If one had refused a character, the
    // rest of the row would test something other than its name says.
    QCOMPARE(window->line_edit_serial_number->text(), serial);
    QCOMPARE(window->line_edit_hardware_version->text(), version);
    const QStringList fields_before = field_texts(*window);

    ui_fixture::LogLines log;
    auto *pressed = window->findChild<QPushButton *>(button);
    QVERIFY(pressed);
    pressed->click();

    QCOMPARE(log.lines, logged);
    // Checked for accepted commands as well: a press must leave the fields alone whether or not it
    // queues a task.
    QCOMPARE(field_texts(*window), fields_before);
    if (queued.isEmpty()) {
        QVERIFY(_queue.empty());
        return;
    }
    QCOMPARE(_queue.size(), 1);
    const TaskRecord record = *_queue.take(0);
    const Task expected_task = button == "button_update_firmware"
        ? static_cast<Task>(&update_firmware)
        : button == "button_set_key" ? static_cast<Task>(&set_key)
                                     : static_cast<Task>(&set_serial_number);
    // The queue holds plain function pointers, so comparing the address is enough to tell which
    // command was queued.
    QVERIFY(record.task == expected_task);
    QCOMPARE(record.args.size(), queued.size());
    for (int i = 0; i < queued.size(); ++i) {
        // The marker is replaced here by a check against the window of this row, which the task
        // carries as a QObject pointer.
        if (queued.at(i) == WINDOW) {
            QCOMPARE(record.args.at(i).value<QObject *>(), window.get());
        } else {
            // QVariant can call numbers of different types equal, so 1001 held as an int would
            // pass the comparison of values. Comparing the types first rules that out.
            QCOMPARE(record.args.at(i).userType(), queued.at(i).userType());
            QCOMPARE(record.args.at(i), queued.at(i));
        }
    }
}

// The path must be copied at the moment of the press. If a task looked at the field later, both
// would carry "second.cod". The two takes also show that the queue keeps the order of the presses.
void TestMainWindowCommands::each_press_queues_its_own_values()
{
    set_port_enumerator([] { return QStringList {"/dev/ttyUSB0"}; });
    auto window = make_window();
    window->combo_box_com_ports->setEditText(QStringLiteral("/dev/ttyUSB0"));
    window->line_edit_firmware->setText(QStringLiteral("first.cod"));
    window->button_update_firmware->click();
    window->line_edit_firmware->setText(QStringLiteral("second.cod"));
    window->button_update_firmware->click();

    QCOMPARE(_queue.size(), 2);
    // The URL is argument 0 and the firmware path argument 1.
    QCOMPARE(_queue.take(0)->args.at(1).toString(), QStringLiteral("first.cod"));
    QCOMPARE(_queue.take(0)->args.at(1).toString(), QStringLiteral("second.cod"));
}

void TestMainWindowCommands::firmware_dialog_fills_the_path_and_moves_the_directory()
{
    QTemporaryDir files;
    QVERIFY(QDir(files.path()).mkpath("images"));
    const QString image = files.filePath("images/image.cod");
    QVERIFY(write_file(image, "\x01\x02"));

    auto window = make_window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    // The returned record is filled in while the dialog is open, so it may be read only after the
    // click has returned.
    auto seen = ui_fixture::answer_file_dialog(window.get(), image);
    window->button_browse_firmware->click();
    QVERIFY(seen->shown);
    QCOMPARE(seen->parent, window.get());
    QCOMPARE(seen->title, QStringLiteral("Select firmware"));
    QCOMPARE(seen->directory, QDir(_install->path()).absolutePath());
    QCOMPARE(seen->name_filters, (QStringList {"Firmware files (*.cod)", "All files (*.*)"}));
    QCOMPARE(seen->selected_filter, QStringLiteral("Firmware files (*.cod)"));
    QCOMPARE(window->line_edit_firmware->text(), image);

    // A null path stands for cancelling. This second dialog is opened only to see where it starts:
    // in the directory of the file chosen before.
    seen = ui_fixture::answer_file_dialog(window.get(), QString());
    window->button_browse_firmware->click();
    QCOMPARE(seen->directory, files.filePath("images"));
}

void TestMainWindowCommands::cancelled_dialogs_change_nothing()
{
    auto window = make_window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->line_edit_firmware->setText(QStringLiteral("old.cod"));
    window->enter_key(QStringLiteral("old key"));
    ui_fixture::LogLines log;

    auto seen = ui_fixture::answer_file_dialog(window.get(), QString());
    window->button_browse_firmware->click();
    QVERIFY(seen->shown);
    // Replaces the record of the firmware dialog, so the checks from here on are about the key
    // dialog.
    seen = ui_fixture::answer_file_dialog(window.get(), QString());
    window->button_browse_key->click();
    QVERIFY(seen->shown);
    QCOMPARE(seen->title, QStringLiteral("Select key"));
    QCOMPARE(seen->name_filters, (QStringList {"Text files (*.txt)", "All files (*.*)"}));
    QCOMPARE(seen->selected_filter, QStringLiteral("Text files (*.txt)"));

    QCOMPARE(window->line_edit_firmware->text(), QStringLiteral("old.cod"));
    QCOMPARE(window->get_key(), QStringLiteral("old key"));
    // The key dialog was opened after the cancelled firmware dialog, so the unchanged start
    // directory shows that cancelling does not move it.
    QCOMPARE(seen->directory, QDir(_install->path()).absolutePath());
    QCOMPARE(log.lines, QStringList());
}

// Both dialogs share one remembered directory: the image moves the key dialog to "firmware", and
// the key then moves the firmware dialog to "keys".
void TestMainWindowCommands::the_remembered_directory_moves_between_the_dialogs()
{
    QTemporaryDir files;
    QVERIFY(QDir(files.path()).mkpath("firmware"));
    QVERIFY(QDir(files.path()).mkpath("keys"));
    const QString image = files.filePath("firmware/image.cod");
    const QString key = files.filePath("keys/key.txt");
    QVERIFY(write_file(image, "image"));
    QVERIFY(write_file(key, "key"));

    auto window = make_window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    auto seen = ui_fixture::answer_file_dialog(window.get(), image);
    window->button_browse_firmware->click();
    seen = ui_fixture::answer_file_dialog(window.get(), key);
    window->button_browse_key->click();
    QCOMPARE(seen->title, QStringLiteral("Select key"));
    QCOMPARE(seen->directory, files.filePath("firmware"));
    QCOMPARE(window->get_key(), QStringLiteral("key"));

    seen = ui_fixture::answer_file_dialog(window.get(), QString());
    window->button_browse_firmware->click();
    QCOMPARE(seen->title, QStringLiteral("Select firmware"));
    QCOMPARE(seen->directory, files.filePath("keys"));
}

void TestMainWindowCommands::the_remembered_directory_comes_from_the_settings_file_and_goes_back()
{
    QTemporaryDir files;
    QVERIFY(QDir(files.path()).mkpath("last time"));
    QVERIFY(QDir(files.path()).mkpath("this time"));
    const QString image = files.filePath("this time/image.cod");
    QVERIFY(write_file(image, "image"));
    // Has to be written before the window is built, so that the first dialog can start from the
    // saved directory.
    QVERIFY(save_params({{"dirname", files.filePath("last time")}}, _install->path()));

    auto window = make_window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto seen = ui_fixture::answer_file_dialog(window.get(), image);
    window->button_browse_firmware->click();
    QCOMPARE(seen->directory, files.filePath("last time"));

    // Closing writes the directory back. It must be the one of the file just chosen, not the one
    // that was read at the start.
    QVERIFY(window->close());
    QCOMPARE(get_params(_install->path()), (Params {{"dirname", files.filePath("this time")}}));
}

void TestMainWindowCommands::key_dialog_reads_the_whole_file_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("warning");

    QTest::newRow("a one-line key is taken as it is") << QByteArray("k3y") << "k3y" << QString();
    // Each CR LF becomes one LF, and the break at the end is kept as part of the key instead of
    // being trimmed.
    QTest::newRow("CR LF line ends and a final break give a key ending in one LF")
        << QByteArray("line one\r\nline two\r\n") << "line one\nline two\n"
        << QString();
    QTest::newRow("a lone CR becomes a line feed") << QByteArray("a\rb") << "a\nb" << QString();
    // The three bytes decode to the single character U+FEFF. It counts as content, so the key has
    // four characters here and not three.
    QTest::newRow("a byte-order mark stays as the first character")
        << QByteArray("\xEF\xBB\xBFk3y") << QChar(0xFEFF) + QStringLiteral("k3y") << QString();
    QTest::newRow("text beyond ASCII is read as UTF-8")
        << QByteArray("Schl\xC3\xBCssel \xE2\x82\xAC") << QString::fromUtf8("Schlüssel €")
        << QString();
    QTest::newRow("blanks around the key are kept") << QByteArray("  k3y \n") << "  k3y \n"
                                                    << QString();
    // The byte FF cannot occur in UTF-8. The readable letters around it give the test something to
    // search for in the log.
    QTest::newRow("a file that is not UTF-8 keeps the old key")
        << QByteArray("SECRET\xFF\xFEKEY") << "old key"
        << QStringLiteral("WARNING - Key file is not valid UTF-8");
    // 32767 is the default maximum length of a QLineEdit, which cuts longer text without a word.
    // The length therefore has to be checked before the key is entered, or a shortened key would
    // look like a good one.
    QTest::newRow("a key longer than the field holds keeps the old key, never a cut one")
        << QByteArray(40000, 'S') << "old key"
        << QStringLiteral(
               "WARNING - Key file is too long: the key may have at most 32767 characters");
}

void TestMainWindowCommands::key_dialog_reads_the_whole_file()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, key);
    QFETCH(QString, warning);

    QTemporaryDir files;
    QVERIFY(QDir(files.path()).mkpath("keys"));
    const QString path = files.filePath("keys/device key.txt");
    QVERIFY(write_file(path, content));

    auto window = make_window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Gives the rows with a refused file something to keep, so that a key wiped by mistake would
    // be noticed.
    window->enter_key(QStringLiteral("old key"));
    ui_fixture::LogLines log;

    auto seen = ui_fixture::answer_file_dialog(window.get(), path);
    window->button_browse_key->click();
    QVERIFY(seen->shown);
    QCOMPARE(window->get_key(), key);
    if (!warning.isEmpty()) {
        QCOMPARE(log.lines, QStringList {warning});
        // Nothing of the file's content reaches the log.
        QVERIFY(!log.lines.first().contains("SECRET"));
        // Meant for the row of 40000 letters S, where even a short piece of the content would show
        // up like this.
        QVERIFY(!log.lines.first().contains("SSS"));
    } else {
        QCOMPARE(log.lines, QStringList());
    }

    // Read or not, the next dialog opens where the key file is.
    seen = ui_fixture::answer_file_dialog(window.get(), QString());
    window->button_browse_firmware->click();
    QCOMPARE(seen->directory, files.filePath("keys"));
}

void TestMainWindowCommands::key_dialog_refuses_a_fifo_without_waiting()
{
    // Skipped, not failed, on a system that cannot make named pipes.
    if (!test_files::have_fifos())
        QSKIP(test_files::NO_FIFOS);
    QTemporaryDir files;
    const QString path = files.filePath("key.txt");
    QVERIFY(test_files::make_fifo(path));
    auto window = make_window();
    ui_fixture::LogLines log;
    const auto seen = ui_fixture::answer_file_dialog(window.get(), path);
    // The key is read on the interface thread: a wait there freezes the window.
    QVERIFY(
        test_files::returns_without_a_writer(path, [&] { window->button_browse_key->click(); }));
    QVERIFY(seen->shown);
    QCOMPARE(window->get_key(), QString());
    QCOMPARE(log.lines, QStringList {"WARNING - Cannot read key file: not a regular file"});
}

void TestMainWindowCommands::increment_advances_the_serial_number_data()
{
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("advanced");
    QTest::addColumn<QStringList>("logged");

    const QStringList incremented {"INFO - Serial number incremented"};
    const QStringList no_number {"WARNING - Serial number not incremented: the field holds no "
                                 "number"};
    QTest::newRow("a ticked box advances the number") << true << "1001"
                                                      << "1002" << incremented;
    QTest::newRow("leading zeros are dropped by the advance") << true << "007"
                                                              << "8" << incremented;
    // The digits four and nine read as 49, and the result is written back in plain digits as "50".
    QTest::newRow("digits of another script advance into plain digits")
        << true << QString::fromUtf8("\u0664\u0669") << "50" << incremented;
    // The advance has no upper limit of its own. The next identity write then refuses 4294967296
    // with its warning about the largest number.
    QTest::newRow("the largest 32-bit number advances past the device's limit")
        << true << "4294967295"
        << "4294967296" << incremented;
    QTest::newRow("a box that is not ticked leaves the number and logs nothing")
        << false << "1001"
        << "1001" << QStringList();
    // There is nothing to count from, so the field must stay empty and not start at 1. The warning
    // tells the user why the number did not move.
    QTest::newRow("an empty field is left as it is, with a warning") << true << ""
                                                                     << "" << no_number;
}

void TestMainWindowCommands::increment_advances_the_serial_number()
{
    QFETCH(bool, ticked);
    QFETCH(QString, serial);
    QFETCH(QString, advanced);
    QFETCH(QStringList, logged);

    auto window = make_window();
    window->check_box_auto_increment->setChecked(ticked);
    ui_fixture::type_text(window->line_edit_serial_number, serial);
    QCOMPARE(window->line_edit_serial_number->text(), serial);
    ui_fixture::LogLines log;

    // Called directly on the window here; the test after this one covers the call by name.
    window->increment_serial_number();
    QCOMPARE(window->line_edit_serial_number->text(), advanced);
    QCOMPARE(log.lines, logged);
}

// The method must be known to the meta-object under exactly this name. A caller then needs only a
// QObject pointer, which is what the queued identity write carries.
void TestMainWindowCommands::increment_can_be_invoked_by_name_queued()
{
    auto window = make_window();
    window->check_box_auto_increment->setChecked(true);
    window->line_edit_serial_number->setText(QStringLiteral("41"));
    QVERIFY(
        QMetaObject::invokeMethod(window.get(), "increment_serial_number", Qt::QueuedConnection));
    // Still the old number: a queued call runs only when the event loop does, not inside
    // invokeMethod(). The wait below processes events until 42 appears.
    QCOMPARE(window->line_edit_serial_number->text(), QStringLiteral("41"));
    QTRY_COMPARE_WITH_TIMEOUT(window->line_edit_serial_number->text(), QStringLiteral("42"), 10000);
}

// As this generates main(), the two test classes cannot be linked into one program.
QTEST_MAIN(TestMainWindowCommands)
#include "tst_main_window_commands.moc"

#include "ui/main_window.h"

#include "device/device_address.h"
#include "device/device_operations.h"
#include "device/operation_report.h"
#include "logs/logger.h"
#include "requests/firmware_path.h"
#include "requests/hardware_version.h"
#include "requests/key_file.h"
#include "requests/port_entry.h"
#include "requests/serial_number.h"
#include "secrets/secret_text.h"
#include "tasks/task_queue.h"
#include "ui/announcer.h"
#include "ui/combo_box_for_coms.h"
#include "ui/command_feedback.h"
#include "ui/firmware_drop.h"
#include "ui/firmware_info.h"
#include "ui/key_field.h"
#include "ui/key_reveal.h"
#include "ui/log_file.h"
#include "ui/log_view.h"
#include "ui/result_banner.h"
#include "ui/status_panel.h"
#include "ui/window_access.h"
#include "ui/window_form.h"
#include "ui/window_icon.h"
#include "ui/window_layout.h"
#include "ui/window_parts.h"
#include "version.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegExp>
#include <QRegExpValidator>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextEdit>
#include <QToolButton>

#include <future>

namespace {

QString remembered_directory(const Params &params, const QString &fallback)
{
    for (const auto &entry : params) {
        if (entry.first == QLatin1String("dirname"))
            return entry.second;
    }
    return fallback;
}

} // namespace

MainWindow::MainWindow(TaskQueue *task_queue, const QString &resource_dir,
                       const QString &program_dir, const QString &system)
    : QMainWindow(nullptr)
{
    _dir_name_for_user = remembered_directory(get_params(program_dir), program_dir);
    _dir_name = resource_dir;
    _running = false;
    _system = system;
    _task_queue = task_queue;
    _program_dir = program_dir;

    // Decoded beside the loading of the form; only the pixmap needs this thread.
    const QString icon_path = QDir(_dir_name).filePath(QStringLiteral("gui/icon.png"));
    std::future<QImage> icon_image = std::async(std::launch::async, read_icon_image, icon_path);
    if (!setup_form())
        return;
    _log_view = new LogView(text_edit_logs);

    setWindowTitle(windowTitle() + QLatin1Char(' ') + QLatin1String(VERSION));

    const QIcon icon = make_window_icon(icon_image.get(), icon_path);
    if (!icon.isNull())
        setWindowIcon(icon);

    combo_box_com_ports = new ComboBoxForCOMs(_system);
    combo_box_com_ports->setObjectName(QStringLiteral("combo_box_com_ports"));
    auto *port_layout = static_cast<QBoxLayout *>(group_box_com_settings->layout());
    port_layout->addWidget(combo_box_com_ports);
    port_layout->addStretch(1);

    set_up_task_feedback();
    make_connections();
    fit_window_layout(*this, *this, label_result_banner);
    set_up_window_access(*this, combo_box_com_ports);

    // The form leaves the group checked; unchecking it after the connection is
    // made hides the developer groups through the slot. A form that already
    // left it unchecked emits nothing, so the slot is called by hand then.
    const bool was_checked = group_box_developer_mode->isChecked();
    group_box_developer_mode->setChecked(false);
    if (!was_checked)
        set_developer_mode(false);

    line_edit_serial_number->setValidator(new QRegExpValidator(
        QRegExp(QLatin1String(SERIAL_NUMBER_PATTERN)), line_edit_serial_number));
    line_edit_hardware_version->setValidator(new QRegExpValidator(
        QRegExp(QLatin1String(HARDWARE_VERSION_PATTERN)), line_edit_hardware_version));
}

bool MainWindow::setup_form()
{
    Problem problem;
    if (load_window_form(*this, *this,
                         QDir(_dir_name).filePath(QStringLiteral("gui/main_window.ui")), &problem))
        return true;
    _form_error = problem.message;
    return false;
}

void MainWindow::make_connections()
{
    // Each start command runs under the feedback, which sees its refusal or
    // remembers its button for the focus once the task has ended.
    const auto start = [this](QPushButton *button, void (MainWindow::*command)()) {
        connect(button, &QPushButton::clicked, this, [this, button, command] {
            _commands->run(button, [this, command] { (this->*command)(); });
        });
    };
    connect(button_browse_firmware, &QPushButton::clicked, this, &MainWindow::browse_firmware);
    start(button_update_firmware, &MainWindow::start_update);
    connect(group_box_developer_mode, &QGroupBox::toggled, this, &MainWindow::set_developer_mode);
    connect(button_browse_key, &QPushButton::clicked, this, &MainWindow::browse_key);
    start(button_set_key, &MainWindow::start_to_set_key);
    start(button_set_serial_and_version,
          &MainWindow::start_to_set_serial_number_and_hardware_version);
    connect(button_clean_log, &QPushButton::clicked, _log_view, &LogView::clear);
    // The banner describes what is in front of the user: gone with the log,
    // and once the input it described has changed.
    connect(button_clean_log, &QPushButton::clicked, _result_banner, &ResultBanner::clear);
    on_input_changes(*this, *this, combo_box_com_ports, [this] { _result_banner->clear(); });

    // The key is a secret: masked unless the user holds it open on purpose,
    // and never in what the field tells assistive technology.
    _key_field = new KeyField(line_edit_key);
    connect(_key_field, &KeyField::changed, _result_banner, &ResultBanner::clear);
    if (tool_button_show_key)
        _key_reveal = new KeyReveal(tool_button_show_key, _key_field);
}

void MainWindow::set_up_task_feedback()
{
    const WindowParts parts =
        find_or_build_parts(this, line_edit_firmware, button_clean_log, text_edit_logs);
    label_result_banner = parts.label_result_banner;
    label_firmware_info = parts.label_firmware_info;
    button_save_log = parts.button_save_log;
    progress_bar_busy = parts.progress_bar_busy;
    label_elapsed_time = parts.label_elapsed_time;
    _status_panel =
        new StatusPanel(parts.label_busy_operation, progress_bar_busy, label_elapsed_time, this);
    _result_banner = new ResultBanner(label_result_banner, this);
    _firmware_info = new FirmwareInfo(line_edit_firmware, label_firmware_info, this);
    _commands = new CommandFeedback(_result_banner, new Announcer(statusBar()), this);

    // The port selector is the window's own, so the form's tab order cannot
    // name it: the whole order is set here, top to bottom, left to right.
    if (auto *port_label = findChild<QLabel *>(QStringLiteral("label_com_port")))
        port_label->setBuddy(combo_box_com_ports);
    chain_tab_order({combo_box_com_ports, line_edit_firmware, button_browse_firmware,
                     button_update_firmware, group_box_developer_mode, line_edit_key,
                     tool_button_show_key, button_browse_key, button_set_key,
                     line_edit_serial_number, check_box_auto_increment, line_edit_hardware_version,
                     button_set_serial_and_version, text_edit_logs, button_clean_log,
                     button_save_log});

    // The field would take a dropped file as the text of its URL; the window
    // takes it as the file.
    line_edit_firmware->setAcceptDrops(false);
    auto *drop = new FirmwareDrop(this, line_edit_firmware);
    connect(drop, &FirmwareDrop::file_dropped, this, [this](const QString &path) {
        _dir_name_for_user = QFileInfo(path).absolutePath();
        line_edit_firmware->setText(path);
    });
    connect(button_save_log, &QPushButton::clicked, this, [this] {
        if (_log_dir.isEmpty())
            _log_dir = default_log_directory();
        const QString saved =
            save_log_with_dialog(this, text_edit_logs->document(), _log_dir, _system);
        if (saved.isEmpty())
            return;
        _log_dir = QFileInfo(saved).absolutePath();
        // After the saved lines: the file holds the log up to this line.
        log_info(QStringLiteral("Log saved to %1").arg(QDir::toNativeSeparators(saved)));
    });

    // Sent from the worker behind the task's log lines, ahead of in_process(false).
    const OperationSignaller *operations = &operation_signaller();
    connect(operations, &OperationSignaller::started, _status_panel, &StatusPanel::task_started,
            Qt::QueuedConnection);
    connect(operations, &OperationSignaller::finished, _status_panel, &StatusPanel::task_finished,
            Qt::QueuedConnection);
    connect(operations, &OperationSignaller::finished, _result_banner, &ResultBanner::show_outcome,
            Qt::QueuedConnection);
}

void MainWindow::set_widgets_to_state(bool state)
{
    _running = state;
    // The widgets follow the lines that came before: the window never looks
    // free while lines of the task it ran are still on their way to the view.
    _log_view->after_lines([this, state] { show_state(state); });
}

void MainWindow::show_state(bool state)
{
    // The last outcome stays in view until the next task begins; a write
    // never runs with the key in clear.
    if (state) {
        _result_banner->clear();
        _result_banner->hold();
        if (_key_reveal)
            _key_reveal->mask();
    }
    // Disabling the focused widget would pass the focus on down the chain,
    // and a screen reader would name each widget it passed: the focus goes
    // first to the log, which the task's lines reach and which stays enabled,
    // and back to the button once the task ends.
    QWidget *focused = focusWidget();
    for (QWidget *disabled :
         {group_box_com_settings, group_box_firmware_update, group_box_developer_mode}) {
        if (state && focused && (focused == disabled || disabled->isAncestorOf(focused))) {
            text_edit_logs->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
    _status_panel->set_busy(state);
    group_box_com_settings->setEnabled(!state);
    group_box_firmware_update->setEnabled(!state);
    group_box_developer_mode->setEnabled(!state);
    button_update_firmware->setEnabled(!state);
    if (!state) {
        _commands->task_ended();
        _result_banner->release();
    }
}

void MainWindow::set_developer_mode(bool state)
{
    show_developer_groups(group_box_developer_mode, group_box_key, group_box_identification, state);
}

void MainWindow::write_log(const LogRecord &record)
{
    _log_view->append(record);
}

QString MainWindow::get_url() const
{
    return make_device_url(combo_box_com_ports->currentText(),
                           combo_box_com_ports->lineEdit()->hasAcceptableInput(), _system);
}

QString MainWindow::get_firmware_path() const
{
    return line_edit_firmware->text();
}

QString MainWindow::get_key() const
{
    return _key_field->key();
}

void MainWindow::enter_key(const QString &key)
{
    _key_field->set_key(key);
}

std::optional<quint64> MainWindow::get_serial_number() const
{
    if (!line_edit_serial_number->hasAcceptableInput())
        return std::nullopt;
    return parse_serial_number(line_edit_serial_number->text());
}

std::optional<QString> MainWindow::get_version() const
{
    if (!line_edit_hardware_version->hasAcceptableInput())
        return std::nullopt;
    return line_edit_hardware_version->text();
}

void MainWindow::start_task(const TaskMaker &make)
{
    Problem problem;
    const std::optional<QString> url =
        device_url_for(combo_box_com_ports->currentText(),
                       combo_box_com_ports->lineEdit()->hasAcceptableInput(), _system, &problem);
    const std::optional<TaskRecord> task = url ? make(*url, &problem) : std::nullopt;
    if (task)
        _task_queue->put(*task);
    else
        log_problem(problem);
}

void MainWindow::start_update()
{
    start_task([this](const QString &url, Problem *problem) -> std::optional<TaskRecord> {
        if (!check_firmware_path(get_firmware_path(), problem))
            return std::nullopt;
        return TaskRecord {&update_firmware, {url, get_firmware_path()}};
    });
}

void MainWindow::start_to_set_key()
{
    start_task([this](const QString &url, Problem *problem) -> std::optional<TaskRecord> {
        if (!check_key(get_key(), problem))
            return std::nullopt;
        return TaskRecord {&set_key, {url, secret_value(get_key())}};
    });
}

void MainWindow::start_to_set_serial_number_and_hardware_version()
{
    start_task([this](const QString &url, Problem *problem) -> std::optional<TaskRecord> {
        if (!check_key(get_key(), problem))
            return std::nullopt;
        const std::optional<quint64> serial_number =
            check_serial_number(line_edit_serial_number->text(), problem);
        if (!serial_number || !check_hardware_version(line_edit_hardware_version->text(), problem))
            return std::nullopt;
        return TaskRecord {&set_serial_number,
                           {QVariant::fromValue<QObject *>(this), url, secret_value(get_key()),
                            QVariant::fromValue<qulonglong>(*serial_number),
                            line_edit_hardware_version->text()}};
    });
}

QString MainWindow::choose_file(const QString &title, const QString &filters)
{
    const QString path = QFileDialog::getOpenFileName(this, title, _dir_name_for_user, filters);
    if (path.isEmpty())
        return QString();
    // The directory as the dialog gave it, with forward slashes everywhere.
    _dir_name_for_user = QFileInfo(path).absolutePath();
    return path;
}

void MainWindow::browse_firmware()
{
    const QString path = choose_file(QStringLiteral("Select firmware"),
                                     QStringLiteral("Firmware files (*.cod);;All files (*.*)"));
    if (!path.isEmpty())
        line_edit_firmware->setText(path);
}

void MainWindow::browse_key()
{
    const QString path = choose_file(QStringLiteral("Select key"),
                                     QStringLiteral("Text files (*.txt);;All files (*.*)"));
    if (path.isEmpty())
        return;
    // The messages name the file, never its content: the key is a secret.
    Problem problem;
    const std::optional<QString> key = read_key_file(path, &problem);
    if (!key || !check_key_fits(*key, line_edit_key->maxLength(), &problem)) {
        log_problem(problem);
        return;
    }
    _key_field->set_key(*key);
}

void MainWindow::increment_serial_number()
{
    if (!check_box_auto_increment->isChecked())
        return;
    // The field as it is now: the user may have changed it since the press.
    const std::optional<quint64> serial_number = get_serial_number();
    if (!serial_number) {
        log_warning(QStringLiteral("Serial number not incremented: the field holds no number"));
        return;
    }
    line_edit_serial_number->clear();
    line_edit_serial_number->setText(next_serial_number_text(*serial_number));
    log_info(QStringLiteral("Serial number incremented"));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (_running) {
        _status_panel->note_close_refused();
        QMessageBox::information(this, QStringLiteral("Information"),
                                 QStringLiteral("You need to wait for the update to complete"),
                                 QMessageBox::Ok);
        event->ignore();
        return;
    }
    if (!save_params({{QStringLiteral("dirname"), _dir_name_for_user}}, _program_dir))
        log_warning(QStringLiteral("Cannot save settings file"));
    QMainWindow::closeEvent(event);
}

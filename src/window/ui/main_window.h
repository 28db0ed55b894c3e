#pragma once

#include "logs/log_record.h"
#include "platform/platform.h"
#include "problem.h"
#include "settings/settings.h"
#include "tasks/task_record.h"
#include "ui/window_form.h"

#include <QMainWindow>
#include <QString>

#include <functional>
#include <optional>

class ComboBoxForCOMs;
class CommandFeedback;
class FirmwareInfo;
class KeyField;
class KeyReveal;
class LogView;
class QCloseEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class ResultBanner;
class StatusPanel;
class TaskQueue;

// The one window, built at run time from the form "gui/main_window.ui" of the
// resource directory; the widgets of the form contract are its FormWidgets.
// Every member and slot belongs to the interface thread; the worker reaches
// the window only through queued deliveries.
class MainWindow : public QMainWindow, public FormWidgets
{
    Q_OBJECT
public:
    // resource_dir holds the folder "gui" (form and icon); program_dir holds
    // the settings file. Builds the window without showing it. When the form
    // cannot be used, the window stays empty and form_error() says why.
    explicit MainWindow(TaskQueue *task_queue, const QString &resource_dir = get_dir_name(),
                        const QString &program_dir = get_dir_name(),
                        const QString &system = system_name());

    // Empty when the window was built from its form; otherwise a message for
    // the console naming the file or the widget at fault.
    QString form_error() const { return _form_error; }

    // The device URL for the port selector's entry; empty when the selector
    // does not accept the entry.
    QString get_url() const;
    // The fields' texts, unchanged; either may be empty.
    QString get_firmware_path() const;
    QString get_key() const;
    // Puts key into its field in place of the one there, as a loaded key file does.
    void enter_key(const QString &key);
    // The number the serial-number field spells (in any script's decimal
    // digits); no value when the field holds no acceptable input or a number
    // beyond 64 bits.
    std::optional<quint64> get_serial_number() const;
    // The hardware version as typed; no value unless it has three groups.
    std::optional<QString> get_version() const;

    // Puts the next serial number into its field when the advance box is
    // ticked. The identity write asks for it by name, queued from the worker,
    // after the device accepted the write.
    Q_INVOKABLE void increment_serial_number();

    // Created by the window, inside group_box_com_settings.
    ComboBoxForCOMs *combo_box_com_ports = nullptr;

    // Beyond the contract: taken from the form, or built by the window when
    // the form has none (ui/window_parts.h).
    QLabel *label_result_banner = nullptr;
    QLabel *label_firmware_info = nullptr;
    QPushButton *button_save_log = nullptr;
    QProgressBar *progress_bar_busy = nullptr;
    QLabel *label_elapsed_time = nullptr;

public Q_SLOTS:
    // From the worker's in_process: true enters the busy state, false leaves it.
    void set_widgets_to_state(bool state);
    // From group_box_developer_mode's toggled: shows or hides the key and
    // identification groups.
    void set_developer_mode(bool state);
    // Appends the record's line to the log view, coloured by level.
    void write_log(const LogRecord &record);

    void browse_firmware();
    void browse_key();
    void start_update();
    void start_to_set_key();
    void start_to_set_serial_number_and_hardware_version();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    bool setup_form();
    void make_connections();
    // Enables or disables the widgets for the busy state.
    void show_state(bool state);
    // A start command: the checks every command begins with (an acceptable
    // port entry, then a device URL that names a port present), then make,
    // which runs the command's own checks and builds its task for the URL.
    // The task is queued, or the first refusal logged and nothing queued.
    using TaskMaker =
        std::function<std::optional<TaskRecord>(const QString &url, Problem *problem)>;
    void start_task(const TaskMaker &make);
    // The parts beyond the form contract, and what drives them.
    void set_up_task_feedback();
    // Shows the open-file dialog in the remembered directory; on a choice
    // moves the remembered directory to the file's and returns its path.
    QString choose_file(const QString &title, const QString &filters);

    QString _dir_name;
    QString _dir_name_for_user;
    // Where the last log was saved; empty until one is.
    QString _log_dir;
    bool _running = false;
    QString _system;
    TaskQueue *_task_queue = nullptr;
    QString _program_dir;
    QString _form_error;
    LogView *_log_view = nullptr;
    StatusPanel *_status_panel = nullptr;
    ResultBanner *_result_banner = nullptr;
    FirmwareInfo *_firmware_info = nullptr;
    CommandFeedback *_commands = nullptr;
    KeyField *_key_field = nullptr;
    KeyReveal *_key_reveal = nullptr;
};

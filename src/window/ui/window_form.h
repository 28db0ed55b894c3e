#pragma once

#include "problem.h"

#include <QString>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QMainWindow;
class QPushButton;
class QTextEdit;
class QToolButton;

// The widgets of the form contract, under their object names. The window
// inherits them, so that its code names them as its own members; the form
// loader binds them without knowing the window.
struct FormWidgets
{
    QGroupBox *group_box_com_settings = nullptr;
    QGroupBox *group_box_firmware_update = nullptr;
    QLineEdit *line_edit_firmware = nullptr;
    QPushButton *button_browse_firmware = nullptr;
    QPushButton *button_update_firmware = nullptr;
    QGroupBox *group_box_developer_mode = nullptr;
    QGroupBox *group_box_key = nullptr;
    QLineEdit *line_edit_key = nullptr;
    QPushButton *button_browse_key = nullptr;
    QPushButton *button_set_key = nullptr;
    QGroupBox *group_box_identification = nullptr;
    QLineEdit *line_edit_serial_number = nullptr;
    QLineEdit *line_edit_hardware_version = nullptr;
    QCheckBox *check_box_auto_increment = nullptr;
    QPushButton *button_set_serial_and_version = nullptr;
    QTextEdit *text_edit_logs = nullptr;
    QPushButton *button_clean_log = nullptr;
    // Not part of the contract: reveals the key while held down. A form
    // without it still works, with the key always masked.
    QToolButton *tool_button_show_key = nullptr;
};

// Loads the form file at path into window: the window takes the form's title,
// size, central widget, actions, menu bar and status bar, and widgets are
// bound to the form's widgets of the contract by object name and kind. True
// when the form is usable; otherwise false, with *problem a message for the
// console naming the file and every widget at fault (FileError when the file
// cannot be read, Damaged when it is no usable form).
bool load_window_form(QMainWindow &window, FormWidgets &widgets, const QString &path,
                      Problem *problem);

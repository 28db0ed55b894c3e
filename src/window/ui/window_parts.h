#pragma once

#include <QList>

class QLabel;
class QMainWindow;
class QProgressBar;
class QPushButton;
class QWidget;

// The window's parts beyond the form contract, each under its object name.
struct WindowParts
{
    QLabel *label_result_banner = nullptr;
    QLabel *label_firmware_info = nullptr;
    QPushButton *button_save_log = nullptr;
    // The status bar's.
    QLabel *label_busy_operation = nullptr;
    QProgressBar *progress_bar_busy = nullptr;
    QLabel *label_elapsed_time = nullptr;
};

// Takes each part from the form by its object name; a part the form lacks is
// built and put where the form would have it: the banner above the group of
// log_view, the firmware details below firmware_field, "Save log..." right of
// clean_log_button, and the rest in the status bar, which is made when the
// form has none. An older form therefore still gives the whole window.
WindowParts find_or_build_parts(QMainWindow *window, QWidget *firmware_field,
                                QWidget *clean_log_button, QWidget *log_view);

// Makes Tab visit widgets in the order given (null entries are skipped).
void chain_tab_order(const QList<QWidget *> &widgets);

#pragma once

struct FormWidgets;
class QGroupBox;
class QLabel;
class QMainWindow;
class QLineEdit;

// Lines of the log view that the smallest window still shows.
constexpr int MIN_LOG_LINES = 5;
// Characters the serial-number and hardware-version fields are wide: the
// largest serial number (4294967295) or a version such as 255.255.255 and a
// little room.
constexpr int SHORT_FIELD_CHARACTERS = 12;

// Sizes the window's parts once the form is loaded and before developer mode
// is first switched off: short fields as wide as they need, the log view at
// least MIN_LOG_LINES lines high, and the window no smaller than what shows
// every group whole with developer mode on, a two-line result banner and those
// log lines (banner, when the window has one, measured with a sample text).
void fit_window_layout(QMainWindow &window, const FormWidgets &form, QLabel *banner);

// As wide as characters digits, whatever room the layout offers; kept at the
// left of its cell.
void fit_field_to_characters(QLineEdit *field, int characters);

// Shows or hides the developer groups inside group. Without them the group
// is its check box alone: no empty frame under it.
void show_developer_groups(QGroupBox *group, QGroupBox *key, QGroupBox *identification, bool shown);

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
// least MIN_LOG_LINES lines high. The groups go into a scroll area (the
// window's central widget from then on), inside which each keeps the room it
// asks for, the banner too once it shows, and the log takes what is left;
// the window is as wide as every group whole and may be as low as its first
// two groups and the status bar, which stays in view. It is first sized to
// show everything, as far as the screen has room. banner is the result
// banner, or null.
void fit_window_layout(QMainWindow &window, const FormWidgets &form, QLabel *banner);

// As wide as characters digits, whatever room the layout offers; kept at the
// left of its cell.
void fit_field_to_characters(QLineEdit *field, int characters);

// Shows or hides the developer groups inside group. Without them the group
// is its check box alone: no empty frame under it.
void show_developer_groups(QGroupBox *group, QGroupBox *key, QGroupBox *identification, bool shown);

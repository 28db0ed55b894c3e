#pragma once

#include <QString>

class MainWindow;

// Loads the form file at path into window: the window takes the form's title,
// size, central widget, actions, menu bar and status bar, and binds the
// widgets of the form contract to its members by object name and kind. Empty
// when the form is usable; otherwise a message for the console naming the
// file and every widget at fault.
QString load_window_form(MainWindow &window, const QString &path);

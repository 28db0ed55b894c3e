#pragma once

#include <functional>

struct FormWidgets;
class QComboBox;
class QObject;

// What assistive technology needs beyond the form: each group its own name
// (a group inside the developer group would otherwise be read by that
// group's title), and the port selector first in focus.
void set_up_window_access(const FormWidgets &form, QComboBox *ports);

// Calls changed whenever the user changes what the next command would act
// on: the port, the firmware file, the key or the identity fields. Changes
// the window makes itself (the serial number advanced after a write) are not
// the user's and call nothing.
// The connections live as long as context.
void on_input_changes(QObject &context, const FormWidgets &form, QComboBox *ports,
                      const std::function<void()> &changed);

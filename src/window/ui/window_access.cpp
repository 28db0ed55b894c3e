#include "ui/window_access.h"

#include "ui/combo_box_for_coms.h"
#include "ui/main_window.h"

#include <QGroupBox>
#include <QLineEdit>

namespace {

#if QT_CONFIG(accessibility) // a Qt built without it has no accessible names
void name_after_title(QGroupBox *group)
{
    QString title = group->title();
    title.remove(QLatin1Char('&'));
    group->setAccessibleName(title);
}
#endif

} // namespace

void set_up_window_access(MainWindow &window)
{
#if QT_CONFIG(accessibility)
    name_after_title(window.group_box_key);
    name_after_title(window.group_box_identification);
#endif
    // Taken when the window first becomes active.
    window.combo_box_com_ports->setFocus(Qt::OtherFocusReason);
}

void on_input_changes(MainWindow &window, const std::function<void()> &changed)
{
    // activated and textEdited are the user's alone: opening the list, which
    // refills it, changes nothing the user chose.
    QObject::connect(window.combo_box_com_ports, qOverload<int>(&QComboBox::activated), &window,
                     [changed](int) { changed(); });
    QObject::connect(window.combo_box_com_ports->lineEdit(), &QLineEdit::textEdited, &window,
                     [changed](const QString &) { changed(); });
    // A file chosen, dropped or typed, or a key loaded, all come as a text.
    for (QLineEdit *field :
         {window.line_edit_firmware, window.line_edit_key, window.line_edit_hardware_version}) {
        QObject::connect(field, &QLineEdit::textChanged, &window,
                         [changed](const QString &) { changed(); });
    }
    QObject::connect(window.line_edit_serial_number, &QLineEdit::textEdited, &window,
                     [changed](const QString &) { changed(); });
}

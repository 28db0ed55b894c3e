#include "ui/window_access.h"

#include "ui/window_form.h"

#include <QComboBox>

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

void set_up_window_access(const FormWidgets &form, QComboBox *ports)
{
#if QT_CONFIG(accessibility)
    name_after_title(form.group_box_key);
    name_after_title(form.group_box_identification);
#else
    Q_UNUSED(form)
#endif
    // Taken when the window first becomes active.
    ports->setFocus(Qt::OtherFocusReason);
}

void on_input_changes(QObject &context, const FormWidgets &form, QComboBox *ports,
                      const std::function<void()> &changed)
{
    // activated and textEdited are the user's alone: opening the list, which
    // refills it, changes nothing the user chose.
    QObject::connect(ports, qOverload<int>(&QComboBox::activated), &context,
                     [changed](int) { changed(); });
    QObject::connect(ports->lineEdit(), &QLineEdit::textEdited, &context,
                     [changed](const QString &) { changed(); });
    // A file chosen, dropped or typed comes as a text; the key's field holds
    // only a mask, and says its changes itself (ui/key_field.h).
    for (QLineEdit *field : {form.line_edit_firmware, form.line_edit_hardware_version}) {
        QObject::connect(field, &QLineEdit::textChanged, &context,
                         [changed](const QString &) { changed(); });
    }
    QObject::connect(form.line_edit_serial_number, &QLineEdit::textEdited, &context,
                     [changed](const QString &) { changed(); });
}

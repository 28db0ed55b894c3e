#include "ui/key_reveal.h"

#include "ui/key_field.h"

#include <QAbstractButton>
#include <QEvent>

KeyReveal::KeyReveal(QAbstractButton *button, KeyField *field)
    : QObject(button), _button(button), _field(field)
{
    // A toggle would leave the key in clear through later writes.
    _button->setCheckable(false);
    _field->set_revealed(false);
    connect(_button, &QAbstractButton::pressed, this, &KeyReveal::reveal);
    connect(_button, &QAbstractButton::released, this, &KeyReveal::mask);
    // A release can be lost: the window deactivated under the pressed mouse
    // button, or focus moved by the keyboard while Space is held.
    _button->installEventFilter(this);
    if (QWidget *window = _button->window())
        window->installEventFilter(this);
}

void KeyReveal::reveal()
{
    _field->set_revealed(true);
}

void KeyReveal::mask()
{
    _field->set_revealed(false);
}

bool KeyReveal::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::FocusOut:
    case QEvent::Hide:
    case QEvent::EnabledChange:
        if (watched == _button)
            mask();
        break;
    case QEvent::WindowDeactivate:
        mask();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

#pragma once

#include <QObject>

class QAbstractButton;
class KeyField;

// Shows the key in clear only while the user holds the button down: released,
// the button's focus lost, the window left, or a write begun, and the key is
// masked again. Nothing the user does later can find it still in clear.
// Interface thread only.
class KeyReveal : public QObject
{
    Q_OBJECT
public:
    // Both belong to the window, which owns this object through button.
    KeyReveal(QAbstractButton *button, KeyField *field);

public Q_SLOTS:
    void mask();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void reveal();

    QAbstractButton *_button;
    KeyField *_field;
};

#include "ui/elided_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>

ElidedLabel::ElidedLabel(QLabel *label) : QObject(label), _label(label)
{
    _label->setTextFormat(Qt::PlainText);
    _label->setWordWrap(false);
    // Its size hint is the whole text's: ignored, so a long text never
    // pushes the widgets beside it out of the window. The stretch the form
    // gave it stays: without it the buttons beside it take half the row.
    QSizePolicy policy = _label->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    _label->setSizePolicy(policy);
    _label->setMinimumWidth(0);
    _label->installEventFilter(this);
}

void ElidedLabel::set_text(const QString &text)
{
    set_text(text, text);
}

void ElidedLabel::set_text(const QString &text, const QString &tool_tip)
{
    _text = text;
    _tool_tip = tool_tip;
    show_text();
}

void ElidedLabel::show_text()
{
    // A label not shown has no width of its own yet: whole until it shows.
    const QString shown = _label->isVisible()
        ? _label->fontMetrics().elidedText(_text, Qt::ElideRight, _label->contentsRect().width())
        : _text;
    if (_label->text() != shown)
        _label->setText(shown);
    // The tool tip says it whole, cut or not: the same place to look each time.
    _label->setToolTip(_tool_tip);
#if QT_CONFIG(accessibility) // a Qt built without it has no accessible names
    if (_label->accessibleName() != _text)
        _label->setAccessibleName(_text);
#endif
}

bool ElidedLabel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _label
        && (event->type() == QEvent::Resize || event->type() == QEvent::Show
            || event->type() == QEvent::FontChange))
        show_text();
    return QObject::eventFilter(watched, event);
}

#include "ui/key_field.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QWidget>

const QChar KeyField::MASK = QChar(0x25cf); // BLACK CIRCLE, as Qt's styles mask

namespace {

// Paints the key over its field while it is shown. A widget of no role and no
// name: what it paints is not in its accessible interface.
class KeyCover : public QWidget
{
public:
    KeyCover(QLineEdit *field, const QString *key) : QWidget(field), _field(field), _key(key)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setAutoFillBackground(false);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), _field->palette().brush(QPalette::Base));
        painter.setFont(_field->font());
        painter.setPen(_field->palette().color(QPalette::Text));
        const QString text = _field->fontMetrics().elidedText(*_key, Qt::ElideRight, width());
        painter.drawText(rect(), int(Qt::AlignLeft | Qt::AlignVCenter), text);
    }

private:
    QLineEdit *_field;
    const QString *_key;
};

bool is_typed_text(const QKeyEvent *event)
{
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    // Shortcuts are the field's; AltGr gives text with no shortcut meant.
    const Qt::KeyboardModifiers chord =
        event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    if (chord != Qt::NoModifier)
        return false;
    for (const QChar c : text) {
        if (!c.isPrint())
            return false;
    }
    return true;
}

QString one_line(QString text)
{
    // As a line edit pastes: line breaks are not part of a one-line entry.
    text.remove(QLatin1Char('\r'));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

} // namespace

KeyField::KeyField(QLineEdit *field)
    : QObject(field), _field(field), _cover(new KeyCover(field, &_key))
{
    _field->setEchoMode(QLineEdit::Password);
    _field->setAcceptDrops(false);
    _field->setContextMenuPolicy(Qt::NoContextMenu);
    _field->clear();
    _field->installEventFilter(this);
    connect(_field, &QLineEdit::textChanged, this, &KeyField::follow_field);
}

void KeyField::set_key(const QString &key)
{
    if (key == _key)
        return;
    _key = key.left(_field->maxLength());
    _field->setText(QString(_key.size(), MASK));
    _cover->update();
    Q_EMIT changed();
}

void KeyField::set_revealed(bool revealed)
{
    // Normal echo shows the mask characters alone, and the cover hides them.
    _field->setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
    if (revealed) {
        place_cover();
        _cover->show();
        _cover->raise();
    } else {
        _cover->hide();
    }
}

bool KeyField::revealed() const
{
    return _cover->isVisible();
}

void KeyField::place_cover()
{
    const int frame = _field->hasFrame()
        ? _field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, _field)
        : 0;
    const QMargins margins = _field->textMargins();
    // QLineEdit keeps two pixels between its frame and its text.
    _cover->setGeometry(_field->rect()
                            .adjusted(frame, frame, -frame, -frame)
                            .marginsRemoved(margins)
                            .adjusted(2, 0, -2, 0));
}

void KeyField::insert(QString text)
{
    if (_field->isReadOnly())
        return;
    const bool replacing = _field->hasSelectedText();
    const int start = replacing ? _field->selectionStart() : _field->cursorPosition();
    const int removed = replacing ? _field->selectedText().size() : 0;
    text.truncate(qMax(0, _field->maxLength() - (_key.size() - removed)));
    if (text.isEmpty() && removed == 0)
        return;
    _key.replace(start, removed, text);
    // The field makes the same change in mask characters; its textChanged
    // finds the lengths agreeing and leaves the key alone.
    _field->insert(QString(text.size(), MASK));
    _cover->update();
    Q_EMIT changed();
}

void KeyField::follow_field(const QString &shown)
{
    if (shown.size() == _key.size())
        return;
    if (shown.size() < _key.size() && shown.count(MASK) == shown.size()) {
        // A deletion (Backspace, Delete, a word or a line, a cut): one run,
        // and the cursor is left where it began.
        _key.remove(_field->cursorPosition(), _key.size() - shown.size());
        Q_EMIT changed();
        return;
    }
    // Nothing else reaches the field's text; should anything, the key is not
    // guessed from it.
    _field->setText(QString(_key.size(), MASK));
}

bool KeyField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _field)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Paste)) {
            insert(one_line(QApplication::clipboard()->text(QClipboard::Clipboard)));
            return true;
        }
        if (key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo))
            return true; // the field's history holds masks, not keys
        if (is_typed_text(key)) {
            insert(key->text());
            return true;
        }
        break;
    }
    case QEvent::InputMethod: {
        auto *input = static_cast<QInputMethodEvent *>(event);
        if (!input->commitString().isEmpty())
            insert(one_line(input->commitString()));
        return true;
    }
    case QEvent::MouseButtonRelease:
        // X11's middle-button paste of the selection.
        if (static_cast<QMouseEvent *>(event)->button() == Qt::MiddleButton)
            return true;
        break;
    case QEvent::Resize:
        place_cover();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

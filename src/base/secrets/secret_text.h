#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>

#include <memory>

// A secret among the values of a task record: the key. The window puts the
// key into the record as one of these, and the worker wipes exactly these
// once the task has run, and nothing else it was given. Copies share the one
// text, so that a wipe through any copy (the QVariant's among them) reaches
// it. Never printed: a QVariant of it has no text (toString() is empty).
class SecretText
{
public:
    SecretText() = default;
    explicit SecretText(const QString &text) : _text(std::make_shared<QString>(text)) { }

    QString text() const { return _text ? *_text : QString(); }
    // wipe_secret on the shared text: zeroed and emptied, where no other
    // QString (the window's field, say) still shares its characters.
    void wipe() const;

    bool operator==(const SecretText &other) const { return text() == other.text(); }

private:
    std::shared_ptr<QString> _text;
};

Q_DECLARE_METATYPE(SecretText)

// text as a value of a task record marked secret. Values made so compare by
// their text.
QVariant secret_value(const QString &text);

// True for a value made by secret_value.
bool is_secret_value(const QVariant &value);

// The text of a value made by secret_value; empty for any other value, so an
// unmarked text never passes for the key.
QString secret_text(const QVariant &value);

// Wipes value when it is marked secret; leaves any other value alone.
void wipe_secret_value(const QVariant &value);

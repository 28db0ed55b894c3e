#pragma once

#include <QObject>
#include <QString>

class QEvent;
class QLineEdit;
class QWidget;

// The developer key's field. Qt's password field keeps the key as its text,
// and its accessibility events and text queries hand that text to any screen
// reader, which speaks it. Here the field holds only as many mask characters
// as the key has: a screen reader learns that it is a password field and how
// long the key is, and nothing else. The key itself is kept here, typed,
// pasted and deleted through the field as usual; undo, the context menu and
// drops, which would put text in past this object, are not offered. Shown on
// purpose, the key is painted over the field, never made its text.
// Interface thread only.
class KeyField : public QObject
{
    Q_OBJECT
public:
    // One character of the mask.
    static const QChar MASK;

    // The window owns this object through field.
    explicit KeyField(QLineEdit *field);

    QString key() const { return _key; }
    // Replaces the key, as a loaded file does; the cursor goes to its end.
    void set_key(const QString &key);
    void clear() { set_key(QString()); }

    // Shows the key in clear over the field, or masks it again.
    void set_revealed(bool revealed);
    bool revealed() const;

Q_SIGNALS:
    // The key has changed, whoever changed it.
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Puts text where the user's typing would go, cut to the field's length.
    void insert(QString text);
    // Follows the field after it has removed mask characters itself.
    void follow_field(const QString &shown);
    void place_cover();

    QLineEdit *_field;
    QWidget *_cover;
    QString _key;
};

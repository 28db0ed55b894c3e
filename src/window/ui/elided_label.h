#pragma once

#include <QObject>
#include <QString>

class QLabel;

// Keeps a one-line text within its label's width: cut with an ellipsis when
// longer, the whole text in the label's tool tip. The label takes only the
// room its neighbours leave, so they stay whole however long the text.
// Interface thread only.
class ElidedLabel : public QObject
{
    Q_OBJECT
public:
    // label owns this object.
    explicit ElidedLabel(QLabel *label);

    void set_text(const QString &text);
    // The tool tip tool_tip instead of the text (a fuller account of it).
    void set_text(const QString &text, const QString &tool_tip);
    QString text() const { return _text; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void show_text();

    QLabel *_label;
    QString _text;
    QString _tool_tip;
};

#pragma once

#include <QObject>
#include <QString>

class QWidget;

// Messages that a screen reader must speak without the user looking for them:
// the outcome of a task and a refused command. Qt's bridges differ in what
// they pass on: AT-SPI (Linux) drops QAccessible::Alert but passes an object's
// being shown and its name's change, and screen readers speak an object of the
// alert role when it shows; the Windows bridge passes Alert as the system's
// alert event. So an announcement is all three, on an object of the alert
// role. Interface thread only.

// Exposes widget to assistive technology in the alert role, its name being
// its accessible name or, for a label without one, its text.
void make_alert(QWidget *widget);

// Says text through widget, made an alert: its accessible name becomes text,
// and the name's change and an alert are sent. Shown widgets are spoken by
// the events alone; a hidden one is spoken when it shows.
void announce(QWidget *widget, const QString &text);

// A place for announcements that have no widget of their own to show in (a
// refused command: its line is in the log already): an alert of no size,
// shown anew for each announcement, the way a visually hidden live region is.
class Announcer : public QObject
{
    Q_OBJECT
public:
    // The alert is made a child of host.
    explicit Announcer(QWidget *host);

    void say(const QString &text);
    QWidget *alert() const { return _alert; }

private:
    QWidget *_alert;
};

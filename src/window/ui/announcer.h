#pragma once

#include <QObject>
#include <QString>

class QTimer;
class QWidget;

// Messages that a screen reader must speak without the user looking for them:
// the outcome of a task and a refused command. Qt's bridges differ in what
// they pass on: AT-SPI (Linux) drops QAccessible::Alert, and its screen
// readers speak an object that is not focused only when it shows in the
// notification role (Orca ignores name changes away from the focus); the
// Windows bridge passes Alert as the system's alert event. So a message is
// shown anew, in the notification role, and an Alert is sent as well.
// Interface thread only.

// Exposes widget to assistive technology in the notification role, its name
// being its accessible name or, for a label without one, its text.
void make_alert(QWidget *widget);

// Says text through widget, made an alert: its accessible name becomes text,
// it is hidden and shown again, and an Alert is sent. Only a widget whose
// parent is visible shows, and so is spoken.
void announce(QWidget *widget, const QString &text);

// A place for announcements that have no widget of their own to show in (a
// refused command: its line is in the log already): a notification of no
// size, shown anew for each announcement, the way a visually hidden live
// region is, and hidden again once its message is old: when the next command
// starts, or after SHOWN_MS.
class Announcer : public QObject
{
    Q_OBJECT
public:
    // Long enough for a screen reader to have read the name it was shown with.
    static constexpr int SHOWN_MS = 5000;

    // The alert is made a child of host.
    explicit Announcer(QWidget *host);

    void say(const QString &text);
    // Takes the last message away, said or not.
    void withdraw();
    QWidget *alert() const { return _alert; }

private:
    QWidget *_alert;
    QTimer *_expiry;
};

#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class Announcer;
class QWidget;
class ResultBanner;

// What the user is told around a start command beyond its log line: a refused
// command (one WARNING or ERROR line logged while it runs) takes the last
// outcome off the banner and is announced to screen readers; a command that
// queued its task gets focus back on its button once the window has left the
// busy state, which took the focus away by disabling it. Interface thread only.
class CommandFeedback : public QObject
{
    Q_OBJECT
public:
    CommandFeedback(ResultBanner *banner, Announcer *announcer, QObject *parent = nullptr);

    // Runs command as started from origin.
    void run(QWidget *origin, const std::function<void()> &command);
    // The window has left the busy state.
    void task_ended();

private:
    ResultBanner *_banner;
    Announcer *_announcer;
    bool _running = false;
    QString _refusal;
    QPointer<QWidget> _origin;
};

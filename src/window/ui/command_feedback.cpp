#include "ui/command_feedback.h"

#include "logs/logger.h"
#include "logs/logger_handler.h"
#include "ui/announcer.h"
#include "ui/result_banner.h"

#include <QWidget>

CommandFeedback::CommandFeedback(ResultBanner *banner, Announcer *announcer, QObject *parent)
    : QObject(parent), _banner(banner), _announcer(announcer)
{
    // A command logs on this thread, so its line arrives here before it
    // returns; the worker's lines come queued, never while a command runs.
    connect(tolvik_handler().signaller.get(), &Signaller::signal, this,
            [this](const LogRecord &record) {
                if (_running && _refusal.isEmpty() && record.level_name != QLatin1String("INFO"))
                    _refusal = record.message;
            });
}

void CommandFeedback::run(QWidget *origin, const std::function<void()> &command)
{
    // Whatever was said before is old now.
    _announcer->withdraw();
    _running = true;
    _refusal.clear();
    command();
    _running = false;
    if (_refusal.isEmpty()) {
        _origin = origin;
        return;
    }
    _banner->clear();
    _announcer->say(_refusal);
}

void CommandFeedback::task_ended()
{
    if (_origin && _origin->isEnabled() && _origin->isVisible())
        _origin->setFocus(Qt::OtherFocusReason);
}

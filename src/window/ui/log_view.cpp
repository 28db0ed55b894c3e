#include "ui/log_view.h"

#include <QColor>
#include <QElapsedTimer>
#include <QPalette>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextOption>

const QColor LogView::BACKGROUND = QColor(Qt::white);

QColor LogView::level_colour(const QString &level_name)
{
    if (level_name == QLatin1String("WARNING"))
        return QColor(QStringLiteral("blue"));
    if (level_name == QLatin1String("ERROR"))
        return QColor(QStringLiteral("red"));
    return QColor(QStringLiteral("black"));
}

LogView::LogView(QTextEdit *view) : QObject(view), _view(view)
{
    _turn.setSingleShot(true);
    _turn.setInterval(0);
    connect(&_turn, &QTimer::timeout, this, &LogView::show_batch);

    // The levels' colours were chosen on white, and read only there: the view
    // keeps white under a dark palette too.
    QPalette palette = _view->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, BACKGROUND);
        palette.setColor(group, QPalette::Text, level_colour(QString()));
    }
    _view->setPalette(palette);

    _view->setLineWrapMode(QTextEdit::WidgetWidth);
    _view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);

    // Whether to follow is decided by where the bar stood before a change:
    // rangeChanged comes before the value is bound to the new range, so a
    // bar that was at the end is still known to be there. The view's size
    // and wrapping change the range without any line being added, and each
    // such change keeps a following view at its end.
    QScrollBar *bar = _view->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { _following = value >= bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this](int, int) { follow_newest_line(); });
}

void LogView::follow_newest_line()
{
    if (_following)
        _view->verticalScrollBar()->setValue(_view->verticalScrollBar()->maximum());
}

void LogView::append(const LogRecord &record)
{
    if (_pending.empty() && _lines_this_turn < LINES_AT_ONCE) {
        insert_line(record);
        follow_newest_line();
        ++_lines_this_turn;
        start_turn();
        return;
    }
    _pending.push_back(Entry {record, {}});
    ++_pending_lines;
    start_turn();
}

void LogView::after_lines(std::function<void()> action)
{
    if (_pending.empty()) {
        action();
        return;
    }
    _pending.push_back(Entry {LogRecord(), std::move(action)});
}

void LogView::clear()
{
    _view->clear();
    std::deque<Entry> actions;
    for (Entry &entry : _pending) {
        if (entry.action)
            actions.push_back(std::move(entry));
    }
    _pending.clear();
    _pending_lines = 0;
    for (Entry &entry : actions)
        entry.action();
}

void LogView::start_turn()
{
    if (!_turn.isActive())
        _turn.start();
}

void LogView::show_batch()
{
    _lines_this_turn = 0;
    if (_pending.empty())
        return;
    // One edit block: the document lays out and signals its change once.
    QElapsedTimer spent;
    spent.start();
    QTextCursor cursor(_view->document());
    cursor.beginEditBlock();
    int lines = 0;
    while (!_pending.empty()) {
        Entry &entry = _pending.front();
        if (entry.action) {
            // The lines before it are in the document already; the view
            // shows them all at the end of this turn, with what it does.
            const std::function<void()> action = std::move(entry.action);
            _pending.pop_front();
            action();
            continue;
        }
        if (lines == LINES_PER_BATCH || (lines > 0 && spent.elapsed() >= BATCH_BUDGET_MS))
            break;
        insert_line(entry.record);
        _pending.pop_front();
        --_pending_lines;
        ++lines;
    }
    cursor.endEditBlock();
    follow_newest_line();
    if (!_pending.empty())
        _turn.start();
}

void LogView::insert_line(const LogRecord &record)
{
    QTextCharFormat format;
    format.setForeground(level_colour(record.level_name));

    // A cursor of its own at the end: the user's cursor and selection in the
    // view stay where they are. insertText takes the text as plain text, so a
    // message that looks like markup shows as typed, and each line feed in it
    // starts a new paragraph.
    QTextDocument *document = _view->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    if (!document->isEmpty())
        cursor.insertBlock(cursor.blockFormat(), format);
    else
        cursor.setBlockCharFormat(format);
    cursor.insertText(record.line(), format);
    cursor.endEditBlock();
}

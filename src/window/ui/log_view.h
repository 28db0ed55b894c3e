#pragma once

#include "logs/log_record.h"

#include <QColor>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>

class QTextEdit;

// Puts log records into the window's text view without ever holding up the
// event loop for long. A few lines in a turn of the event loop go in at once;
// beyond that the records wait in arrival order and go in by batches, one
// batch per turn, each one edit of the document and one scroll. Work that
// must not be seen before the lines that came ahead of it (the end of a busy
// state) waits behind them in the same order.
//
// The view follows its newest line while its scroll bar is at the end, through
// every change of the view's size (another group shown, the window resized,
// lines wrapped anew); once the user has scrolled up, their place is kept
// until they scroll back to the end. Lines wrap at the view's width, anywhere
// if need be (a path has no blanks), so no time stamp is ever out of sight.
class LogView : public QObject
{
    Q_OBJECT
public:
    // The view's background in every palette, and each level's text colour
    // on it (INFO black, WARNING blue, ERROR red).
    static const QColor BACKGROUND;
    static QColor level_colour(const QString &level_name);

    // Lines shown at once in one turn of the event loop before they queue.
    static constexpr int LINES_AT_ONCE = 16;
    // Lines in one batch: one turn's work once lines queue.
    static constexpr int LINES_PER_BATCH = 128;
    // A batch ends sooner once it has taken this long, whatever its work
    // besides the lines (the actions that wait behind them) costs.
    static constexpr int BATCH_BUDGET_MS = 8;

    // Writes into view, which owns this object.
    explicit LogView(QTextEdit *view);

    // Shows the record's line, coloured by its level, now or after the lines
    // that wait.
    void append(const LogRecord &record);
    // Runs action now when no line waits, else right after the lines that wait.
    void after_lines(std::function<void()> action);
    // Lines waiting to be shown.
    int pending_lines() const { return _pending_lines; }
    // Empties the view, with the lines still waiting for it; waiting actions
    // run now.
    void clear();
    // Whether the view keeps its newest line in sight.
    bool following() const { return _following; }

private:
    struct Entry
    {
        LogRecord record;
        std::function<void()> action; // set for an action, empty for a line
    };

    // One turn's batch: lines and actions in order, LINES_PER_BATCH lines at
    // most, fewer once BATCH_BUDGET_MS has passed, one line at least.
    void show_batch();
    void insert_line(const LogRecord &record);
    void start_turn();
    void follow_newest_line();

    QTextEdit *_view;
    std::deque<Entry> _pending;
    int _pending_lines = 0;
    // Lines shown at once since the event loop last turned; the timer's
    // expiry is that turn.
    int _lines_this_turn = 0;
    QTimer _turn;
    bool _following = true;
};

// The log view's queue: lines in arrival order however many come at once, the
// colours and text of each line as when they went in one by one, and work
// that waits for the lines ahead of it (the end of a busy state) never seen
// before them.

#include "tasks/task_queue.h"
#include "ui/log_view.h"
#include "ui/main_window.h"
#include "ui_fixture.h"

#include <QGroupBox>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

using ui_fixture::paragraphs;
using ui_fixture::text_colours;

// The time is fixed, so a record's line depends on level and message alone: "INFO" and "one" give
// "2024-05-06 07:08:09,010 INFO - one".
LogRecord record(const QString &level, const QString &message)
{
    return LogRecord {level, QStringLiteral("2024-05-06 07:08:09,010"), message};
}

// Goes round the three levels: 0 is INFO, 1 WARNING, 2 ERROR, 3 INFO again. Neighbouring lines
// thus differ in colour, and a colour that slips by one line is noticed. i must not be negative.
QString level_of(int i)
{
    static const QStringList levels {"INFO", "WARNING", "ERROR"};
    return levels.at(i % 3);
}

// The colours are stated here by the test itself, so a wrong colour that both views share in the
// comparison below is still found.
QColor colour_of(const QString &level)
{
    if (level == QLatin1String("WARNING"))
        return QColor("blue");
    if (level == QLatin1String("ERROR"))
        return QColor("red");
    return QColor("black");
}

// Calls on_enabled whenever widget turns enabled.
class EnabledWatch : public QObject
{
public:
    EnabledWatch(QWidget *widget, std::function<void()> on_enabled)
        : _widget(widget), _on_enabled(std::move(on_enabled))
    {
        // Qt drops the filter by itself when the watch is destroyed, so the widget may live longer
        // than the watch.
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // EnabledChange is sent for both directions and after the state has changed, so
        // isEnabled() already gives the new state and leaves out the turn to disabled.
        if (watched == _widget && event->type() == QEvent::EnabledChange && _widget->isEnabled())
            _on_enabled();
        // Hands the event on, so that the widget reacts to it as it would without a watch.
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *_widget;
    std::function<void()> _on_enabled;
};

} // namespace

class TestLogView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void a_few_lines_show_at_once();
    void lines_beyond_the_first_few_of_a_turn_wait_for_the_next_turns();
    void every_line_shows_in_order_data();
    void every_line_shows_in_order();
    void queued_lines_keep_their_colours_and_text();
    void an_action_runs_at_once_when_no_line_waits();
    void an_action_runs_right_after_the_lines_before_it();
    void clearing_drops_the_waiting_lines_and_runs_the_waiting_actions();
    void the_window_turns_free_only_after_the_lines_of_its_task();
};

void TestLogView::a_few_lines_show_at_once()
{
    QTextEdit view;
    auto *log = new LogView(&view);
    log->append(record("INFO", "one"));
    log->append(record("ERROR", "two"));
    QCOMPARE(paragraphs(&view),
             (QStringList {"2024-05-06 07:08:09,010 INFO - one",
                           "2024-05-06 07:08:09,010 ERROR - two"}));
    // The event loop has not run since the lines were added, so they went in during append()
    // itself.
    QCOMPARE(log->pending_lines(), 0);
}

void TestLogView::lines_beyond_the_first_few_of_a_turn_wait_for_the_next_turns()
{
    QTextEdit view;
    auto *log = new LogView(&view);
    // One batch and one line more than show at once, so the rest does not fit into a single batch.
    const int count = LogView::LINES_AT_ONCE + LogView::LINES_PER_BATCH + 1;
    for (int i = 0; i < count; ++i)
        log->append(record("INFO", QString::number(i)));
    // No event has been processed up to here, so this is what a single turn puts in. Each of these
    // records is one line and so one block; the first takes the block that an empty document
    // already has.
    QCOMPARE(view.document()->blockCount(), LogView::LINES_AT_ONCE);
    QCOMPARE(log->pending_lines(), count - LogView::LINES_AT_ONCE);
    // Runs the event loop until the queue is empty or the time is up; the batches go in during
    // this wait.
    QTRY_COMPARE(log->pending_lines(), 0);
    QCOMPARE(view.document()->blockCount(), count);
}

void TestLogView::every_line_shows_in_order_data()
{
    // The counts lie around the points where behaviour changes: just below the limit, on it, and
    // one past a full batch, with a large load at the end.
    QTest::addColumn<int>("count");
    QTest::newRow("fewer lines than show at once") << LogView::LINES_AT_ONCE - 1;
    QTest::newRow("exactly the lines that show at once") << LogView::LINES_AT_ONCE;
    QTest::newRow("one line more than a whole batch behind them")
        << LogView::LINES_AT_ONCE + LogView::LINES_PER_BATCH + 1;
    QTest::newRow("six thousand lines in one go") << 6000;
}

void TestLogView::every_line_shows_in_order()
{
    QFETCH(int, count);
    QTextEdit view;
    auto *log = new LogView(&view);
    QStringList expected;
    for (int i = 0; i < count; ++i) {
        const LogRecord line = record(level_of(i), QStringLiteral("line %1").arg(i));
        log->append(line);
        // Kept in the order of the append() calls, which is the order the view must show,
        // whichever way a line got there.
        expected << line.line();
    }
    QTRY_COMPARE(log->pending_lines(), 0);
    QCOMPARE(paragraphs(&view), expected);
}

void TestLogView::queued_lines_keep_their_colours_and_text()
{
    // The same records, one view fed a line at a time with a turn of the
    // event loop between, one fed all at once so that most lines queue.
    QTextEdit one_by_one;
    QTextEdit all_at_once;
    auto *slow = new LogView(&one_by_one);
    auto *fast = new LogView(&all_at_once);
    QList<LogRecord> records;
    // Three times what shows at once, so that most records queue. Each message has a line break, a
    // tab and HTML characters, which a batch might treat differently from a line put in alone.
    for (int i = 0; i < 3 * LogView::LINES_AT_ONCE; ++i)
        records << record(level_of(i), QStringLiteral("first %1\n\tsecond <b>&amp;</b>").arg(i));
    // A message that ends in a line break is the edge case where records are joined: the next one
    // must start neither on the same line nor further down than in the slow view.
    records << record("ERROR", "ends in a line break\n");
    records << record("INFO", "after it");
    for (const LogRecord &line : records) {
        slow->append(line);
        // Draining the queue and giving the event loop a turn lets the next append() count as the
        // first of its turn, so that this view never has lines to batch.
        QTRY_COMPARE(slow->pending_lines(), 0);
        QCoreApplication::processEvents();
    }
    for (const LogRecord &line : records)
        fast->append(line);
    // Without waiting lines both views would have been filled the same way and the comparison
    // would show nothing.
    QVERIFY(fast->pending_lines() > 0);
    QTRY_COMPARE(fast->pending_lines(), 0);

    QCOMPARE(all_at_once.toPlainText(), one_by_one.toPlainText());
    QCOMPARE(paragraphs(&all_at_once), paragraphs(&one_by_one));
    QCOMPARE(text_colours(&all_at_once), text_colours(&one_by_one));
    // And the colours are the levels' own: one per line of each record.
    QList<QColor> expected;
    // Two colours for each record, as its message has two lines and both take the level's colour.
    for (int i = 0; i < 3 * LogView::LINES_AT_ONCE; ++i)
        expected << colour_of(level_of(i)) << colour_of(level_of(i));
    // One colour each: the line break at the end of the ERROR record adds no coloured line of its
    // own.
    expected << QColor("red") << QColor("black");
    QCOMPARE(text_colours(&all_at_once), expected);
}

void TestLogView::an_action_runs_at_once_when_no_line_waits()
{
    QTextEdit view;
    auto *log = new LogView(&view);
    log->append(record("INFO", "shown"));
    bool ran = false;
    // With nothing ahead of it the action runs inside the call, which is why ran can be checked
    // without an event loop.
    log->after_lines([&ran] { ran = true; });
    QVERIFY(ran);
}

void TestLogView::an_action_runs_right_after_the_lines_before_it()
{
    QTextEdit view;
    auto *log = new LogView(&view);
    // With full batches the action's place is three lines into the third one, so it cannot be met
    // by running actions only where a batch ends.
    const int before = LogView::LINES_AT_ONCE + 2 * LogView::LINES_PER_BATCH + 3;
    for (int i = 0; i < before; ++i)
        log->append(record("INFO", QString::number(i)));
    QStringList seen_by_action;
    // Takes down what the view shows at the moment the action runs, to be compared once all is
    // through.
    log->after_lines([&] { seen_by_action = paragraphs(&view); });
    QVERIFY(seen_by_action.isEmpty());
    // Lines added behind the action. They must not be in what it saw, even if they wait in the
    // same batch.
    for (int i = before; i < before + 50; ++i)
        log->append(record("INFO", QString::number(i)));

    QTRY_COMPARE(log->pending_lines(), 0);
    // Exactly the lines ahead of it: a smaller number means the action ran too early, a larger one
    // too late.
    QCOMPARE(seen_by_action.size(), before);
    QCOMPARE(seen_by_action.last(), record("INFO", QString::number(before - 1)).line());
    QCOMPARE(view.document()->blockCount(), before + 50);
}

void TestLogView::clearing_drops_the_waiting_lines_and_runs_the_waiting_actions()
{
    QTextEdit view;
    auto *log = new LogView(&view);
    // Leaves ten lines waiting, so that the action below has to queue behind them.
    for (int i = 0; i < LogView::LINES_AT_ONCE + 10; ++i)
        log->append(record("INFO", QString::number(i)));
    bool ran = false;
    log->after_lines([&ran] { ran = true; });
    QVERIFY(!ran);

    log->clear();
    // The action is run, not dropped with the lines. It may be the end of a busy state, and
    // without it the window would stay busy for good.
    QVERIFY(ran);
    QCOMPARE(log->pending_lines(), 0);
    QVERIFY(view.document()->isEmpty());
    // Gives a batch that was already scheduled before the clearing time to run; it must find
    // nothing to add.
    QTest::qWait(20);
    QVERIFY(view.document()->isEmpty());
}

void TestLogView::the_window_turns_free_only_after_the_lines_of_its_task()
{
    QTemporaryDir install;
    QVERIFY(ui_fixture::install_gui(install));
    TaskQueue queue;
    MainWindow window(&queue, install.path(), install.path(), QStringLiteral("linux"));
    // An empty string means that the window's form was loaded, so the widgets used below exist.
    QCOMPARE(window.form_error(), QString());

    // The lines in the view at the moment the button comes back.
    QList<int> lines_when_enabled;
    // Set up before the busy state begins, so the list also shows a button that came back too
    // early or more than once.
    EnabledWatch watch(window.button_update_firmware, [&] {
        lines_when_enabled << window.text_edit_logs->document()->blockCount();
    });

    // As the worker's deliveries arrive in one go: busy, many lines, free.
    window.set_widgets_to_state(true);
    // Turning busy does not wait for lines, unlike turning free.
    QVERIFY(!window.button_update_firmware->isEnabled());
    const int lines = LogView::LINES_AT_ONCE + 3 * LogView::LINES_PER_BATCH;
    for (int i = 0; i < lines; ++i)
        window.write_log(record("INFO", QString::number(i)));
    window.set_widgets_to_state(false);
    // The call to turn free has returned, but lines are still waiting and the button has to wait
    // with them.
    QVERIFY(!window.button_update_firmware->isEnabled());

    QTRY_VERIFY(window.button_update_firmware->isEnabled());
    // One entry means the button was enabled once, with no flicker between batches; its value is
    // the number of lines the user could already see.
    QCOMPARE(lines_when_enabled.size(), 1);
    QCOMPARE(lines_when_enabled.first(), lines);
    // The group boxes have to come back along with the button, not just the one widget that is
    // watched.
    QVERIFY(window.group_box_com_settings->isEnabled());
    QVERIFY(window.group_box_firmware_update->isEnabled());
    QVERIFY(window.group_box_developer_mode->isEnabled());
}

QTEST_MAIN(TestLogView)
#include "tst_log_view.moc"

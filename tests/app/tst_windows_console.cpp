// What tolvik.exe, a program without a console of its own on Windows, does
// with the console it was started from: by table for each system, so that
// Windows' rows run here too.

#include "app/windows_console.h"

#include <QtTest>

// Checks which way a standard stream is routed, how a console event is answered, and when a close
// asked for during a write takes effect. The first two feed plain functions from tables: Qt Test
// runs each _data slot first, then calls the slot of the same name once per row. The third drives
// a real widget through ConsoleEvents. These declarations let the tables' columns carry the three
// types.
Q_DECLARE_METATYPE(StreamRoute)
Q_DECLARE_METATYPE(ConsoleEvent)
Q_DECLARE_METATYPE(ConsoleAnswer)

class TestWindowsConsole : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void a_stream_without_a_handle_goes_to_the_parents_console_data()
    {
        QTest::addColumn<QString>("system");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<StreamRoute>("route");
        QTest::newRow("Windows, started from a console: no handle of its own")
            << "windows" << false << StreamRoute::ParentConsole;
        QTest::newRow("Windows, standard error redirected to a file or a pipe")
            << "windows" << true << StreamRoute::Keep;
        QTest::newRow("Linux keeps its terminal") << "linux" << true << StreamRoute::Keep;
        // An invalid handle alone does not decide the route: the same false gives ParentConsole
        // for "windows".
        QTest::newRow("Linux with a closed stream: nothing to attach to")
            << "linux" << false << StreamRoute::Keep;
    }

    void a_stream_without_a_handle_goes_to_the_parents_console()
    {
        QFETCH(QString, system);
        QFETCH(bool, valid);
        QFETCH(StreamRoute, route);
        QCOMPARE(stream_route(system, valid), route);
    }

    void the_consoles_events_close_the_window_as_its_own_close_does_data()
    {
        QTest::addColumn<ConsoleEvent>("event");
        QTest::addColumn<ConsoleAnswer>("answer");
        QTest::newRow("Ctrl+C: refused while a write runs, else the window closes")
            << ConsoleEvent::CtrlC << ConsoleAnswer::CloseWindow;
        QTest::newRow("Ctrl+Break: the same")
            << ConsoleEvent::CtrlBreak << ConsoleAnswer::CloseWindow;
        QTest::newRow("the console's close: the write ends first, then the window")
            << ConsoleEvent::Close << ConsoleAnswer::CloseWhenIdleThenEnd;
        QTest::newRow("a log-off reaches the window itself")
            << ConsoleEvent::Logoff << ConsoleAnswer::SystemDefault;
        QTest::newRow("a shut-down reaches the window itself")
            << ConsoleEvent::Shutdown << ConsoleAnswer::SystemDefault;
    }

    void the_consoles_events_close_the_window_as_its_own_close_does()
    {
        QFETCH(ConsoleEvent, event);
        QFETCH(ConsoleAnswer, answer);
        QCOMPARE(console_answer(event), answer);
    }

    void a_close_asked_while_busy_waits_for_the_write()
    {
        QWidget window;
        window.show();
        // Declared after the window it points to, so it is destroyed first.
        ConsoleEvents events(&window);
        events.set_busy(true);
        events.close_when_idle();
        QVERIFY(window.isVisible());
        // No event loop runs between this call and the check below, so the held close must hide
        // the window before set_busy returns; one merely queued would fail here.
        events.set_busy(false);
        QVERIFY(!window.isVisible());
    }
};

// Makes a QApplication, without which the QWidget above could not be constructed.
QTEST_MAIN(TestWindowsConsole)
#include "tst_windows_console.moc"

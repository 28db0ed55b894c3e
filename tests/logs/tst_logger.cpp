#include "logs/log_format.h"
#include "logs/logger.h"
#include "logs/logger_handler.h"
#include "platform/platform.h"

#include "stderr_capture.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Collects what a window-side receiver gets, and on which thread it got it.
class Receiver : public QObject
{
    Q_OBJECT
public:
    explicit Receiver(QString tag = QString(), QStringList *shared = nullptr)
        : _tag(std::move(tag)), _shared(shared)
    { }

    QList<LogRecord> records;
    bool off_interface_thread = false;

public Q_SLOTS:
    void write_log(const LogRecord &record)
    {
        records << record;
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            off_interface_thread = true;
        if (_shared)
            *_shared << _tag + QStringLiteral(": ") + record.message;
    }

private:
    QString _tag;
    QStringList *_shared;
};

namespace {

const QString STAMP = QStringLiteral(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3})");

spdlog::details::log_msg message_at(std::chrono::system_clock::time_point when,
                                    spdlog::level::level_enum level, spdlog::string_view_t text)
{
    return spdlog::details::log_msg(when, spdlog::source_loc {}, LOGGER_NAME, level, text);
}

// A local wall-clock time, so the expected stamp does not depend on the time zone.
std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour, int minute,
                                                 int second)
{
    std::tm fields {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&fields));
}

// The console handler is the logger's first sink; logging a hand-made record through
// it shows the console line for a chosen time.
spdlog::sink_ptr console_handler()
{
    return tolvik_logger().sinks().at(0);
}

} // namespace

class TestLogger : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();

    // Declared first so it runs first: the window handler has no receiver yet.
    void a_record_before_any_slot_reaches_the_console_only();

    void console_line_has_stamp_level_and_message_data();
    void console_line_has_stamp_level_and_message();
    void milliseconds_are_truncated_and_fields_zero_padded_data();
    void milliseconds_are_truncated_and_fields_zero_padded();
    void debug_records_are_dropped_by_both_handlers();
    void several_lines_carry_stamp_and_level_on_the_first_only();
    void a_message_logged_without_arguments_is_shown_unchanged_data();
    void a_message_logged_without_arguments_is_shown_unchanged();
    void arguments_are_substituted();
    void console_and_window_show_the_same_line_data();
    void console_and_window_show_the_same_line();
    void an_unwritable_console_still_lets_the_record_reach_the_window();
    void worker_records_arrive_queued_and_in_order_on_the_interface_thread();
    void threads_that_log_and_end_leave_logging_working();
    void a_qthread_that_logged_finishes_when_asked_to();
    void add_slot_without_receiver_or_slot_changes_nothing();
    void a_second_slot_gets_every_later_record_after_the_first();
    void a_console_tag_names_the_port_on_the_console_alone_data();
    void a_console_tag_names_the_port_on_the_console_alone();
    void console_lines_end_as_the_platforms_text_lines_data();
    void console_lines_end_as_the_platforms_text_lines();

private:
    Receiver _window;
};

void TestLogger::a_record_before_any_slot_reaches_the_console_only()
{
    StderrCapture console;
    QVERIFY(console.is_valid());
    tolvik_logger().info("Detected system is Linux");
    console.restore();
    QVERIFY(console.lines().endsWith(QStringLiteral(" INFO - Detected system is Linux\n")));

    // Connecting later does not replay it: nothing was held back for the window.
    tolvik_handler().add_slot(&_window, &Receiver::write_log);
    QCoreApplication::processEvents();
    QVERIFY(_window.records.isEmpty());
}

void TestLogger::init()
{
    QCoreApplication::processEvents();
    _window.records.clear();
    _window.off_interface_thread = false;
}

void TestLogger::console_line_has_stamp_level_and_message_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("name");
    QTest::newRow("an INFO record is named INFO") << int(spdlog::level::info) << "INFO";
    QTest::newRow("a warning is named WARNING in full") << int(spdlog::level::warn) << "WARNING";
    QTest::newRow("an error is named ERROR") << int(spdlog::level::err) << "ERROR";
}

void TestLogger::console_line_has_stamp_level_and_message()
{
    QFETCH(int, level);
    QFETCH(QString, name);

    StderrCapture console;
    QVERIFY(console.is_valid());
    tolvik_logger().log(static_cast<spdlog::level::level_enum>(level), "Please wait...");
    console.restore();

    const QRegularExpression line(QStringLiteral("^") + STAMP + QStringLiteral(" ") + name
                                  + QStringLiteral(" - Please wait\\.\\.\\.\\n$"));
    QVERIFY2(line.match(console.lines()).hasMatch(), qPrintable(console.lines()));
    QCOMPARE(_window.records.size(), 1);
    QCOMPARE(_window.records.at(0).level_name, name);
}

void TestLogger::milliseconds_are_truncated_and_fields_zero_padded_data()
{
    QTest::addColumn<int>("microseconds");
    QTest::addColumn<QString>("stamp");
    QTest::newRow("0.9996 s into a second shows 999, not the next second")
        << 999600 << "2024-03-05 07:08:09,999";
    QTest::newRow("0.0019 s into a second shows 001") << 1900 << "2024-03-05 07:08:09,001";
    QTest::newRow("the start of a second shows 000") << 0 << "2024-03-05 07:08:09,000";
}

void TestLogger::milliseconds_are_truncated_and_fields_zero_padded()
{
    QFETCH(int, microseconds);
    QFETCH(QString, stamp);

    const auto when = local_time(2024, 3, 5, 7, 8, 9) + std::chrono::microseconds(microseconds);
    const auto msg = message_at(when, spdlog::level::info, "Ok");

    QCOMPARE(make_log_record(msg, *make_stamp_formatter()).asctime, stamp);

    StderrCapture console;
    QVERIFY(console.is_valid());
    console_handler()->log(msg);
    console.restore();
    QCOMPARE(console.lines(), stamp + QStringLiteral(" INFO - Ok\n"));
}

void TestLogger::debug_records_are_dropped_by_both_handlers()
{
    StderrCapture console;
    QVERIFY(console.is_valid());
    tolvik_logger().debug("hidden detail");
    console.restore();
    QCoreApplication::processEvents();

    QCOMPARE(console.lines(), QString());
    QVERIFY(_window.records.isEmpty());
}

void TestLogger::several_lines_carry_stamp_and_level_on_the_first_only()
{
    const std::string text = "Start firmware update\n\tDevice: com:///dev/ttyUSB0\n\tFile: a.cod";
    StderrCapture console;
    QVERIFY(console.is_valid());
    tolvik_logger().info(text);
    console.restore();

    const QStringList lines = console.lines().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 4);
    QVERIFY2(QRegularExpression(QStringLiteral("^") + STAMP
                                + QStringLiteral(" INFO - Start firmware update$"))
                 .match(lines.at(0))
                 .hasMatch(),
             qPrintable(lines.at(0)));
    QCOMPARE(lines.at(1), QStringLiteral("\tDevice: com:///dev/ttyUSB0"));
    QCOMPARE(lines.at(2), QStringLiteral("\tFile: a.cod"));
    QCOMPARE(lines.at(3), QString());

    QCOMPARE(_window.records.size(), 1);
    QCOMPARE(_window.records.at(0).message, QString::fromStdString(text));
}

void TestLogger::a_message_logged_without_arguments_is_shown_unchanged_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("braces are no placeholder") << "Value {} and {0} stay";
    QTest::newRow("a lone brace does not break the record") << "open { only";
    QTest::newRow("a percent sign is no placeholder") << "100% done, %s and %d stay";
    QTest::newRow("text outside ASCII passes through") << QStringLiteral("Schlüssel geändert");
}

void TestLogger::a_message_logged_without_arguments_is_shown_unchanged()
{
    QFETCH(QString, text);

    StderrCapture console;
    QVERIFY(console.is_valid());
    tolvik_logger().warn(text.toStdString());
    console.restore();

    QVERIFY2(console.lines().endsWith(QStringLiteral(" WARNING - ") + text + QLatin1Char('\n')),
             qPrintable(console.lines()));
    QCOMPARE(_window.records.size(), 1);
    QCOMPARE(_window.records.at(0).message, text);
}

void TestLogger::arguments_are_substituted()
{
    tolvik_logger().info("Serial number: {}, file: {}", 42, "a {} b.cod");
    QCOMPARE(_window.records.size(), 1);
    QCOMPARE(_window.records.at(0).message, QStringLiteral("Serial number: 42, file: a {} b.cod"));
}

void TestLogger::console_and_window_show_the_same_line_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("text");
    QTest::newRow("an INFO line") << int(spdlog::level::info) << "Ok";
    QTest::newRow("an ERROR line") << int(spdlog::level::err) << "Fail";
    QTest::newRow("a message that ends with a line break")
        << int(spdlog::level::err) << "Wrong port name\n";
}

void TestLogger::console_and_window_show_the_same_line()
{
    QFETCH(int, level);
    QFETCH(QString, text);

    StderrCapture console;
    QVERIFY(console.is_valid());
    tolvik_logger().log(static_cast<spdlog::level::level_enum>(level), text.toStdString());
    console.restore();

    QCOMPARE(_window.records.size(), 1);
    QCOMPARE(console.lines(), _window.records.at(0).line() + QLatin1Char('\n'));
}

void TestLogger::an_unwritable_console_still_lets_the_record_reach_the_window()
{
    const int full = ::open("/dev/full", O_WRONLY);
    if (full < 0)
        QSKIP("no /dev/full here");
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(full, STDERR_FILENO);
    tolvik_logger().error("Fail");
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(full);
    std::clearerr(stderr);

    QCOMPARE(_window.records.size(), 1);
    QCOMPARE(_window.records.at(0).message, QStringLiteral("Fail"));
}

void TestLogger::worker_records_arrive_queued_and_in_order_on_the_interface_thread()
{
    constexpr int count = 200;
    StderrCapture console;
    QVERIFY(console.is_valid());
    std::thread worker([] {
        for (int i = 0; i < count; ++i)
            tolvik_logger().info("line {}", i);
    });
    worker.join();
    console.restore();
    const QStringList lines = console.lines().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), count);
    for (int i = 0; i < count; ++i)
        QVERIFY(lines.at(i).endsWith(QStringLiteral(" INFO - line %1").arg(i)));
    // The worker has finished logging and this thread has not yet run its event
    // loop: nothing may have been delivered on the worker's thread directly.
    QVERIFY(_window.records.isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(_window.records.size(), count, 5000);
    QVERIFY(!_window.off_interface_thread);
    for (int i = 0; i < count; ++i)
        QCOMPARE(_window.records.at(i).message, QStringLiteral("line %1").arg(i));
}

// Each thread that logs must be able to end: a per-thread object with a
// destructor in the logging path crashed such threads under MinGW's runtime.
void TestLogger::threads_that_log_and_end_leave_logging_working()
{
    constexpr int rounds = 4;
    constexpr int threads_per_round = 4;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::thread> threads;
        threads.reserve(threads_per_round);
        for (int i = 0; i < threads_per_round; ++i)
            threads.emplace_back(
                [round, i] { tolvik_logger().info("round {} thread {}", round, i); });
        for (std::thread &thread : threads)
            thread.join();
    }
    tolvik_logger().info("after the threads");
    QTRY_COMPARE_WITH_TIMEOUT(_window.records.size(), rounds * threads_per_round + 1, 5000);
    QStringList messages;
    for (const LogRecord &record : qAsConst(_window.records))
        messages << record.message;
    QVERIFY(messages.contains(QStringLiteral("after the threads")));
    QVERIFY(messages.contains(QStringLiteral("round 3 thread 3")));
}

// The worker is a QThread that logs; the window waits for it on close.
void TestLogger::a_qthread_that_logged_finishes_when_asked_to()
{
    QThread worker;
    QObject job;
    job.moveToThread(&worker);
    worker.start();
    QMetaObject::invokeMethod(&job, [] { tolvik_logger().info("worker line"); });
    QTRY_COMPARE_WITH_TIMEOUT(_window.records.size(), 1, 5000);
    QCOMPARE(_window.records.at(0).message, QStringLiteral("worker line"));
    worker.quit();
    QVERIFY(worker.wait(10000));
}

void TestLogger::add_slot_without_receiver_or_slot_changes_nothing()
{
    LoggerHandler handler;
    Receiver receiver;
    handler.add_slot<Receiver>(nullptr, &Receiver::write_log);
    handler.add_slot<Receiver>(&receiver, nullptr);
    handler.log(message_at(std::chrono::system_clock::now(), spdlog::level::info, "nobody"));
    QVERIFY(receiver.records.isEmpty());

    // The rejected calls left no half connection behind: one slot gets one copy.
    handler.add_slot(&receiver, &Receiver::write_log);
    handler.log(message_at(std::chrono::system_clock::now(), spdlog::level::info, "once"));
    QCOMPARE(receiver.records.size(), 1);
    QCOMPARE(receiver.records.at(0).message, QStringLiteral("once"));
}

void TestLogger::a_second_slot_gets_every_later_record_after_the_first()
{
    QStringList deliveries;
    Receiver first(QStringLiteral("first"), &deliveries);
    Receiver second(QStringLiteral("second"), &deliveries);
    LoggerHandler handler;
    handler.add_slot(&first, &Receiver::write_log);
    handler.log(message_at(std::chrono::system_clock::now(), spdlog::level::info, "before"));
    handler.add_slot(&second, &Receiver::write_log);
    handler.log(message_at(std::chrono::system_clock::now(), spdlog::level::info, "after"));

    const QStringList expected {QStringLiteral("first: before"), QStringLiteral("first: after"),
                                QStringLiteral("second: after")};
    QCOMPARE(deliveries, expected);
}

void TestLogger::a_console_tag_names_the_port_on_the_console_alone_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a port") << "/dev/ttyUSB2"
                            << "[/dev/ttyUSB2] ";
    QTest::newRow("a percent sign in it is no pattern flag") << "COM%v%*"
                                                             << "[COM%v%*] ";
    QTest::newRow("a line break in it forges no line") << "x\nERROR - y"
                                                       << "[x?ERROR - y] ";
    QTest::newRow("no tag, no brackets") << ""
                                         << "";
}

void TestLogger::a_console_tag_names_the_port_on_the_console_alone()
{
    QFETCH(QString, tag);
    QFETCH(QString, shown);

    set_console_tag(tag);
    StderrCapture console;
    QVERIFY(console.is_valid());
    tolvik_logger().info("Ok");
    console.restore();
    set_console_tag(QString());

    const QRegularExpression line(QStringLiteral("^") + STAMP + QStringLiteral(" INFO - ")
                                  + QRegularExpression::escape(shown) + QStringLiteral("Ok\\n$"));
    QVERIFY2(line.match(console.lines()).hasMatch(), qPrintable(console.lines()));
    // The window's line is a contract: it never carries the tag.
    QCOMPARE(_window.records.size(), 1);
    QCOMPARE(_window.records.at(0).message, QStringLiteral("Ok"));
}

void TestLogger::console_lines_end_as_the_platforms_text_lines_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("line");
    QTest::newRow("Linux: a line feed") << "linux"
                                        << "Ok"
                                        << " INFO - Ok\n";
    QTest::newRow("Windows: CR LF") << "windows"
                                    << "Ok"
                                    << " INFO - Ok\r\n";
    QTest::newRow("Windows: each line of a record in CR LF")
        << "windows"
        << "Start firmware update\n\tFile: a.cod"
        << " INFO - Start firmware update\r\n\tFile: a.cod\r\n";
    QTest::newRow("Windows: a CR LF inside is not doubled") << "windows"
                                                            << "Start\r\n\tFile: a.cod"
                                                            << " INFO - Start\r\n\tFile: a.cod\r\n";
    QTest::newRow("Linux: the message as it is") << "linux"
                                                 << "Start\n\tFile: a.cod"
                                                 << " INFO - Start\n\tFile: a.cod\n";
}

void TestLogger::console_lines_end_as_the_platforms_text_lines()
{
    QFETCH(QString, system);
    QFETCH(QString, message);
    QFETCH(QString, line);

    const std::string text = message.toStdString();
    const auto msg = message_at(local_time(2024, 5, 6, 7, 8, 9), spdlog::level::info, text);
    spdlog::memory_buf_t formatted;
    make_formatter(LOG_PATTERN, console_line_end(system))->format(msg, formatted);
    const QString shown = QString::fromStdString(std::string(formatted.data(), formatted.size()));
    QCOMPARE(shown.mid(shown.indexOf(QLatin1Char(' '), 11)), line);
}

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"

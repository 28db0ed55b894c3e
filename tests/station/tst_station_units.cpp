// The station window's pure parts: the worker's JSON lines, the keys and
// texts of a tile, the run's CSV table, the command line, the ports' presence
// and the rows an earlier run left reserved.
#include "device/serial_ports.h"
#include "requests/station_run.h"
#include "station/port_watcher.h"
#include "station/reserved_rows.h"
#include "station/socket_tile.h"
#include "station/station_run.h"
#include "station/station_startup.h"
#include "station/station_window.h"
#include "station/worker_event.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

// Feeds fixed input to the station's parsing, wording, naming and port watching and compares exact
// results, without a worker or a record. Most checks are pairs: a slot ending in _data fills a
// table, and the slot of the plain name runs once for each row and fetches the cells by column
// name. Two checks put their own port enumerator in place of the usual one and hand back an empty
// one at the end. One check starts the station program itself. The declarations here let the three
// types be table columns, which QVariant carries.
Q_DECLARE_METATYPE(WorkerEvent::Kind)
Q_DECLARE_METATYPE(SocketView)
Q_DECLARE_METATYPE(StationArguments::Request)

class TestStationUnits : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Slots run in the order declared here. Qt Test finds a table by the suffix _data and does not
    // count that slot as a test.
    void parses_events_data();
    void parses_events();
    void refuses_lines_that_are_no_event_data();
    void refuses_lines_that_are_no_event();
    void writes_job_lines_data();
    void writes_job_lines();
    void tells_what_stops_the_station_data();
    void tells_what_stops_the_station();
    void gives_each_socket_a_key_data();
    void gives_each_socket_a_key();
    void words_a_tile_data();
    void words_a_tile();
    void quotes_csv_fields();
    void parses_the_command_line_data();
    void parses_the_command_line();
    void finds_the_worker_beside_itself();
    void sees_a_port_as_a_path_or_in_the_list();
    void lists_ports_off_the_interface_thread();
    void lists_ports_once_at_a_time_however_often_asked();
    void keeps_rows_left_by_earlier_runs_of_this_computer();
    void shows_the_job_read_only();
    void the_program_answers_before_any_window_data();
    void the_program_answers_before_any_window();
    void names_each_run_as_the_record_takes_it_data();
    void names_each_run_as_the_record_takes_it();
};

// Each row holds a line as a worker prints it and the fields that must come out of it. A field
// that is missing or null has to stay without a value, not turn into zero.
void TestStationUnits::parses_events_data()
{
    // Qt Test checks the type of each cell against its column, so the rows spell out qint64(-1)
    // and -1.0; a bare -1 would be an int and end the run.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<WorkerEvent::Kind>("kind");
    QTest::addColumn<QString>("id");
    QTest::addColumn<qint64>("row"); // -1: none
    QTest::addColumn<qint64>("serial_number"); // -1: none
    QTest::addColumn<double>("seconds_left"); // -1: none
    QTest::addColumn<QString>("reason");

    // ready belongs to no job, hence the empty id.
    QTest::newRow("ready names the port")
        << QByteArray(R"({"event":"ready","port":"/dev/serial/by-path/x"})")
        << WorkerEvent::Kind::Ready << "" << qint64(-1) << qint64(-1) << -1.0 << "";
    QTest::newRow("started carries the row and the number reserved") << QByteArray(
        R"({"event":"started","id":"19","row":12,"serial_number":100042,"port":"/dev/ttyUSB0"})")
                                                                     << WorkerEvent::Kind::Started
                                                                     << "19" << qint64(12)
                                                                     << qint64(100042) << -1.0
                                                                     << "";
    // percent and seconds_left are present but null here, and null must read the same as a missing
    // field.
    QTest::newRow("progress without an earlier pace has no time left") << QByteArray(
        R"({"event":"progress","id":"19","elapsed":3.0,"percent":null,"seconds_left":null,"estimate":true})")
                                                                       << WorkerEvent::Kind::
                                                                              Progress
                                                                       << "19" << qint64(-1)
                                                                       << qint64(-1) << -1.0 << "";
    QTest::newRow("progress with a pace has the estimate") << QByteArray(
        R"({"event":"progress","id":"19","elapsed":3.0,"percent":40.5,"seconds_left":4.4,"estimate":true})")
                                                           << WorkerEvent::Kind::Progress << "19"
                                                           << qint64(-1) << qint64(-1) << 4.4 << "";
    // seconds is the time the job took, 7.12, and must not be taken for seconds_left, which stays
    // without a value.
    QTest::newRow("ended failed carries the reason") << QByteArray(
        R"({"event":"ended","id":"19","outcome":"failed","result_code":-3,"serial_number":100042,"seconds":7.12,"exit_status":1,"reason":"Fail","port_hint":""})")
                                                     << WorkerEvent::Kind::Ended << "19"
                                                     << qint64(-1) << qint64(100042) << -1.0
                                                     << "Fail";
    QTest::newRow("fields the window does not know are left alone")
        << QByteArray(R"({"event":"accepted","id":"7","queued":2})") << WorkerEvent::Kind::Accepted
        << "7" << qint64(-1) << qint64(-1) << -1.0 << "";
}

// The optional fields are folded to -1 for the comparison, which works because no row of the table
// uses -1 as a real value.
void TestStationUnits::parses_events()
{
    QFETCH(QByteArray, line);
    QFETCH(WorkerEvent::Kind, kind);
    QFETCH(QString, id);
    QFETCH(qint64, row);
    QFETCH(qint64, serial_number);
    QFETCH(double, seconds_left);
    QFETCH(QString, reason);
    QString error;
    const std::optional<WorkerEvent> event = parse_worker_event(line, &error);
    QVERIFY2(event, qPrintable(error));
    QCOMPARE(event->kind, kind);
    QCOMPARE(event->id, id);
    QCOMPARE(event->row.value_or(-1), row);
    // Converted first, since QCOMPARE wants both sides of one type.
    QCOMPARE(event->serial_number ? qint64(*event->serial_number) : qint64(-1), serial_number);
    QCOMPARE(event->seconds_left.value_or(-1.0), seconds_left);
    QCOMPARE(event->reason, reason);
}

// The lines range from text that is no JSON to a well-formed object with a wrong field, so each
// stage of the parsing has to refuse on its own.
void TestStationUnits::refuses_lines_that_are_no_event_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("a log line") << QByteArray("2027-01-05 02:00:00,000 INFO - Ok");
    // Valid JSON, but an event has to be an object.
    QTest::newRow("a JSON array") << QByteArray("[1,2]");
    QTest::newRow("an unknown event") << QByteArray(R"({"event":"exploded","id":"1"})");
    // Job events need an id to be matched to their job; ready and fatal are accepted without one
    // in the other tables.
    QTest::newRow("a job's event without its id") << QByteArray(R"({"event":"started","row":1})");
    QTest::newRow("an end without a known outcome")
        << QByteArray(R"({"event":"ended","id":"1","outcome":"maybe"})");
}

void TestStationUnits::refuses_lines_that_are_no_event()
{
    QFETCH(QByteArray, line);
    QString error;
    QVERIFY(!parse_worker_event(line, &error));
    QVERIFY(!error.isEmpty());
}

// The keys stand in sorted order because the test sorts what it finds. The whole list is compared,
// so a field too many fails as surely as one missing.
void TestStationUnits::writes_job_lines_data()
{
    // The operation travels as an int, since DeviceOperation is not declared as a metatype in this
    // file, and is cast back in the test.
    QTest::addColumn<int>("operation");
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("firmware sends the image pinned by its digest")
        << int(DeviceOperation::FirmwareUpdate)
        << QStringList {"firmware", "firmware_sha256", "id", "job", "station_run"};
    QTest::newRow("key sends the key file")
        << int(DeviceOperation::KeyWrite) << QStringList {"id", "job", "key_file", "station_run"};
    QTest::newRow("ident sends the key file and the hardware version")
        << int(DeviceOperation::IdentityWrite)
        << QStringList {"hardware_version", "id", "job", "key_file", "station_run"};
}

// The job has every operation's fields filled in, so the test also shows that job_line leaves out
// those that the chosen operation does not use.
void TestStationUnits::writes_job_lines()
{
    QFETCH(int, operation);
    QFETCH(QStringList, keys);
    StationJob job;
    job.operation = static_cast<DeviceOperation>(operation);
    job.firmware = "/srv/fw.cod";
    job.firmware_sha256 = QString(64, 'a');
    job.key_file = "/srv/key.txt";
    job.hardware_version = "1.0.3";
    const QByteArray line = job_line(job, "17", "RUN");
    // The worker's input is read by lines, so a job must be one line: exactly one line end, and
    // that at the very end.
    QVERIFY(line.endsWith('\n'));
    QCOMPARE(line.count('\n'), 1);
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    QStringList found = object.keys();
    found.sort();
    QCOMPARE(found, keys);
    QCOMPARE(object.value("job").toString(), operation_word(job.operation));
    QCOMPARE(object.value("id").toString(), QString("17"));
    QCOMPARE(object.value("station_run").toString(), QString("RUN"));
}

// Status 5 stops the station, and so does the record_unreachable mark whatever the status. Status
// 3 alone does not decide, because a changed image ends with it too; the rows with 3 and no mark
// differ only in whether the reason speaks of the production record.
void TestStationUnits::tells_what_stops_the_station_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("stops");
    QTest::newRow("an outcome the record could not keep stops it")
        << QByteArray(R"({"event":"ended","id":"1","outcome":"written","exit_status":5})") << true;
    QTest::newRow("a failed device does not")
        << QByteArray(R"({"event":"ended","id":"1","outcome":"failed","exit_status":1})") << false;
    QTest::newRow("a worker that cannot open the record stops it") << QByteArray(
        R"({"event":"fatal","reason":"Production record x cannot be opened","exit_status":3})")
                                                                   << true;
    QTest::newRow("a worker without its device library does not")
        << QByteArray(R"({"event":"fatal","reason":"no library","exit_status":4})") << false;
    QTest::newRow("a job the record refused stops it") << QByteArray(
        R"({"event":"refused","id":"1","reason":"Production record postgresql://r/l: cannot connect","exit_status":3})")
                                                       << true;
    QTest::newRow("a job refused with the record marked unreachable stops it") << QByteArray(
        R"({"event":"refused","id":"1","reason":"The production record is unreachable: timeout","exit_status":3,"record_unreachable":true})")
                                                                               << true;
    // Status 1 goes on in the unmarked row above, so here the mark alone makes the difference.
    QTest::newRow("an end marked so stops it") << QByteArray(
        R"({"event":"ended","id":"1","outcome":"failed","exit_status":1,"record_unreachable":true})")
                                               << true;
    QTest::newRow("a job whose image changed does not") << QByteArray(
        R"({"event":"refused","id":"1","reason":"The image's SHA-256 differs","exit_status":3})")
                                                        << false;
}

void TestStationUnits::tells_what_stops_the_station()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, stops);
    // The error text is optional: the parser takes a null pointer for it.
    const std::optional<WorkerEvent> event = parse_worker_event(line, nullptr);
    QVERIFY(event);
    QCOMPARE(stops_the_station(*event), stops);
}

// The index counts from 0. Twelve sockets get F1 to F12, the next ones the same keys with Shift:
// index 15 is 15 - 12 = 3 keys past F1, so Shift+F4. At index 24 both sets are used up and the
// sequence is empty.
void TestStationUnits::gives_each_socket_a_key_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QKeySequence>("key");
    QTest::newRow("the first socket is F1") << 0 << QKeySequence(Qt::Key_F1);
    QTest::newRow("the twelfth is F12") << 11 << QKeySequence(Qt::Key_F12);
    // QKeySequence takes the key and its modifier packed into one int, so both enums are cast
    // before they are joined.
    QTest::newRow("the thirteenth is Shift+F1")
        << 12 << QKeySequence(static_cast<int>(Qt::SHIFT) | static_cast<int>(Qt::Key_F1));
    QTest::newRow("the sixteenth is Shift+F4")
        << 15 << QKeySequence(static_cast<int>(Qt::SHIFT) | static_cast<int>(Qt::Key_F4));
    QTest::newRow("the twenty-fifth has none") << 24 << QKeySequence();
}

void TestStationUnits::gives_each_socket_a_key()
{
    QFETCH(int, index);
    QFETCH(QKeySequence, key);
    QCOMPARE(start_key(index), key);
}

// Each view sets only what its state needs. A view left as constructed is waiting, which is why
// the first one sets no state.
void TestStationUnits::words_a_tile_data()
{
    QTest::addColumn<SocketView>("view");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("detail");

    SocketView waiting;
    waiting.note = "Plug a device in to start";
    QTest::newRow("waiting says what for") << waiting << "Waiting"
                                           << "Plug a device in to start";
    SocketView writing;
    writing.state = SocketView::State::Writing;
    // Seconds are cut off, not rounded: 75.9 gives 75, that is 1:15, where rounding would show
    // 1:16.
    writing.elapsed = 75.9;
    writing.serial_number = 100042;
    writing.seconds_left = 4.4;
    QTest::newRow("writing counts whole seconds and marks the estimate")
        << writing << "Writing 1:15"
        << "Serial number 100042\nAbout 0:04 left (estimate)";
    // A copy of the writing view with only the estimate taken away, so the difference in text
    // comes from that field alone.
    SocketView unknown = writing;
    unknown.seconds_left.reset();
    QTest::newRow("writing without a pace says so")
        << unknown << "Writing 1:15"
        << "Serial number 100042\nTime left not known yet";
    SocketView ok;
    ok.state = SocketView::State::Ok;
    ok.serial_number = 100042;
    QTest::newRow("OK gives the number written") << ok << "OK"
                                                 << "Serial number 100042";
    SocketView fail;
    fail.state = SocketView::State::Fail;
    fail.reason = "Fail (result code -3)";
    // The hint goes on a line of its own below the reason.
    fail.port_hint = "WARNING: /dev/ttyUSB0 is held by another program";
    QTest::newRow("FAIL gives the reason and the port's hint")
        << fail << "FAIL"
        << "Fail (result code -3)\nWARNING: /dev/ttyUSB0 is held by another program";
}

void TestStationUnits::words_a_tile()
{
    QFETCH(SocketView, view);
    QFETCH(QString, state);
    QFETCH(QString, detail);
    QCOMPARE(tile_state_text(view), state);
    QCOMPARE(tile_detail_text(view), detail);
}

void TestStationUnits::quotes_csv_fields()
{
    JobResult result;
    result.finished_utc = "2027-01-05T03:00:00.000Z";
    result.socket = "A1";
    result.port = "/dev/ttyUSB0";
    result.row = 12;
    result.serial_number = 100042;
    result.outcome = "failed";
    result.result_code = -3;
    // 7.125 is exact in binary and lies halfway between two hundredths. The table must show 7.13,
    // so a formatter that rounds ties to the even digit, giving 7.12, would fail here.
    result.seconds = 7.125;
    // A comma, quotes and a line break each force quoting. The field is put in quotes, inner
    // quotes are doubled and the break is kept, so one job can span two lines of text; only CRLF
    // ends a record.
    result.reason = "Fail, \"timeout\"\nretry";
    QCOMPARE(station_csv_line(result),
             QByteArray("2027-01-05T03:00:00.000Z,A1,/dev/ttyUSB0,12,100042,failed,-3,7.13,"
                        "\"Fail, \"\"timeout\"\"\nretry\"\r\n"));
    // A refused job has no row, number or result code. Those fields must stay empty, since a 0
    // would read as a value, while the seconds are still written as 0.00.
    JobResult refused;
    refused.socket = "B2";
    refused.outcome = "refused";
    QCOMPARE(station_csv_line(refused), QByteArray(",B2,,,,refused,,0.00,\r\n"));
    // The refused line serves for counting because it has no comma inside a field: nine fields,
    // eight commas. The line above has one more in its quoted reason.
    QCOMPARE(station_csv_header().count(','), station_csv_line(refused).count(','));
}

// For requests other than Run, the last three columns are only fillers, which the test does not
// compare.
void TestStationUnits::parses_the_command_line_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<StationArguments::Request>("request");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("engineer");
    QTest::addColumn<QString>("runs");
    using R = StationArguments::Request;
    QTest::newRow("a file alone runs it")
        << QStringList {"line3.station"} << R::Run << "line3.station" << false << "";
    // offscreen is the value of -platform and must not be taken for the station file; -reverse has
    // no value and may follow the file.
    QTest::newRow("Qt's options and their values pass")
        << QStringList {"-platform", "offscreen", "line3.station", "-reverse"} << R::Run
        << "line3.station" << false << "";
    QTest::newRow("the engineer's option")
        << QStringList {"--engineer", "line3.station"} << R::Run << "line3.station" << true << "";
    QTest::newRow("a folder for the tables") << QStringList {"--runs", "/srv/runs", "line3.station"}
                                             << R::Run << "line3.station" << false << "/srv/runs";
    QTest::newRow("help wins over a missing file")
        << QStringList {"--help"} << R::Help << "" << false << "";
    // A version request wins even when a file is named beside it.
    QTest::newRow("version") << QStringList {"--version", "x"} << R::Version << "" << false << "";
    QTest::newRow("no file runs with one to be chosen")
        << QStringList {"--engineer"} << R::Run << "" << true << "";
    QTest::newRow("two files are one too many")
        << QStringList {"a", "b"} << R::Usage << "" << false << "";
    QTest::newRow("an unknown option")
        << QStringList {"--operator", "a"} << R::Usage << "" << false << "";
    // As the last argument, --runs has nothing after it to take as its folder, and this is a usage
    // error even though a file was given.
    QTest::newRow("--runs without its folder")
        << QStringList {"a", "--runs"} << R::Usage << "" << false << "";
}

void TestStationUnits::parses_the_command_line()
{
    QFETCH(QStringList, arguments);
    QFETCH(StationArguments::Request, request);
    QFETCH(QString, file);
    QFETCH(bool, engineer);
    QFETCH(QString, runs);
    const StationArguments parsed = parse_station_arguments(arguments);
    QCOMPARE(parsed.request, request);
    // Checks both ways: a usage error has to bring a text, and every other request must come
    // without one.
    QCOMPARE(parsed.error.isEmpty(), request != StationArguments::Request::Usage);
    if (request == StationArguments::Request::Run) {
        QCOMPARE(parsed.station_file, file);
        QCOMPARE(parsed.engineer, engineer);
        QCOMPARE(parsed.runs_folder, runs);
    }
}

// The platform is passed in as a word, so both forms of the path are checked on whichever system
// runs the test.
void TestStationUnits::finds_the_worker_beside_itself()
{
    QCOMPARE(worker_program_path("/opt/tolvik", "linux"), QString("/opt/tolvik/tolvik-cli"));
    QCOMPARE(worker_program_path("C:/Program Files/tolvik", "windows"),
             QString("C:/Program Files/tolvik/tolvik-cli.exe"));
}

// Goes from the bare question whether a port is there to the watcher that asks it repeatedly. An
// ordinary file plays the device, and making or removing it stands for plugging in or pulling out.
void TestStationUnits::sees_a_port_as_a_path_or_in_the_list()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString port = dir.filePath("ttyUSB7");
#ifdef Q_OS_WIN
    // Windows makes a shortcut file of a link; a stable name is Linux's.
    const QString link = port;
#else
    const QString link = dir.filePath("by-path-port0");
    QVERIFY(QFile::link(port, link));
#endif
    QCOMPARE(port_probe_for("linux"), PortProbe::Path);
    QCOMPARE(port_probe_for("windows"), PortProbe::Enumerator);
    // A stable name whose device has gone is a link to nothing.
    QVERIFY(!port_present(link, PortProbe::Path, {}, "linux"));
    QFile file(port);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The link itself has not changed since the check above; it is present now because its target
    // exists.
    QVERIFY(port_present(link, PortProbe::Path, {}, "linux"));
    QVERIFY(port_present(port, PortProbe::Path, {}, "linux"));
    // Names from the enumerator are compared without regard to case, so com3 in the list answers
    // for COM3.
    QVERIFY(port_present("COM3", PortProbe::Enumerator, {"COM1", "com3"}, "windows"));
    QVERIFY(!port_present("COM4", PortProbe::Enumerator, {"COM1", "COM3"}, "windows"));

    // The watcher tells each port's first state, then only changes.
    PortWatcher watcher({link, dir.filePath("absent")}, "linux", 20);
    // The spy is connected before start, because with path probing the first states are signalled
    // during start itself, and the count is already 2 when it returns.
    QSignalSpy changes(&watcher, &PortWatcher::presence_changed);
    watcher.start();
    QCOMPARE(changes.count(), 2);
    QCOMPARE(changes.at(0), QVariantList({0, true}));
    QCOMPARE(changes.at(1), QVariantList({1, false}));
    QVERIFY(QFile::remove(port));
    // A check looks at once, a stat being as cheap as the answer.
    std::optional<bool> checked;
    watcher.check(0, this, [&checked](bool present) { checked = present; });
    // No event loop has run in between, so this holds only if the callback was called before check
    // returned.
    QCOMPARE(checked, std::optional<bool>(false));
    // The absent port has not changed, so the third signal is for port 0 alone.
    QTRY_COMPARE(changes.count(), 3);
    QCOMPARE(changes.at(2), QVariantList({0, false}));
}

void TestStationUnits::lists_ports_off_the_interface_thread()
{
    // An enumerator as slow as on a computer with many USB devices, which
    // ends only once the interface thread's event loop has turned three
    // times while it lists: a watcher that listed on the interface thread
    // would hold it still, and each list would end in failed_turns.
    QThread *const interface_thread = QThread::currentThread();
    // Guards listed, which this thread changes while the enumerator copies it on another. The
    // other shared values are atomics or a semaphore for the same reason.
    QMutex mutex;
    QStringList listed {"COM3"};
    QAtomicInt listing = 0;
    QAtomicInt calls = 0;
    QAtomicInt on_interface_thread = 0;
    QAtomicInt failed_turns = 0;
    QSemaphore turns;
    // Cleared as the watcher goes: its destructor waits on the interface
    // thread for a list under way, which must then end without more turns.
    QAtomicInt judging = 1;
    // The lambda refers to locals of this function, so it must be out of use before they go: the
    // watcher is destroyed first, then the enumerator is replaced.
    set_port_enumerator([&] {
        calls.ref();
        if (QThread::currentThread() == interface_thread)
            on_interface_thread.ref();
        listing.storeRelease(1);
        // Drops turns left from an earlier list, so only those made during this one count.
        turns.tryAcquire(turns.available());
        QThread::msleep(300);
        // If the interface thread were held still, its timer could not release anything, the 10
        // seconds would pass and the list would be counted as failed.
        if (judging.loadAcquire() && !turns.tryAcquire(3, 10000))
            failed_turns.ref();
        listing.storeRelease(0);
        const QMutexLocker lock(&mutex);
        return listed;
    });
    QTimer turn;
    turn.setInterval(5);
    // The timer belongs to the interface thread and fires only when that thread's event loop runs,
    // so each release is proof of a turn.
    connect(&turn, &QTimer::timeout, this, [&] {
        if (listing.loadAcquire())
            turns.release();
    });
    turn.start();
    {
        PortWatcher watcher({"COM3", "COM4"}, "windows", 20);
        QSignalSpy changes(&watcher, &PortWatcher::presence_changed);
        watcher.start();
        // The first state comes with the first list, after start.
        QCOMPARE(changes.count(), 0);
        // QTRY_COMPARE runs the event loop while it waits, which both delivers the watcher's
        // signals and gives the enumerator its turns.
        QTRY_COMPARE(changes.count(), 2);
        QCOMPARE(changes.at(0), QVariantList({0, true}));
        QCOMPARE(changes.at(1), QVariantList({1, false}));
        {
            // Locked for the assignment only; held through the wait below, it would block the
            // enumerator that the wait depends on.
            const QMutexLocker lock(&mutex);
            // One new list causes two changes, COM3 gone and COM4 there. The lower case shows
            // again that names match in either case.
            listed = QStringList {"com4"};
        }
        QTRY_COMPARE(changes.count(), 4);
        QCOMPARE(changes.at(2), QVariantList({0, false}));
        QCOMPARE(changes.at(3), QVariantList({1, true}));
        // Both steps are needed before the watcher goes. Clearing judging lets a list that has not
        // yet reached its wait skip it, and the three releases free a list that is waiting
        // already. Otherwise the destructor would hold this thread while the list waited for its
        // turns.
        judging.storeRelease(0);
        turns.release(3);
        // Destroyed with a list under way or about to begin: it is waited for.
    }
    set_port_enumerator({});
    // The two states of the ports cannot have come from a single list, so at least two were made.
    QVERIFY(calls.loadAcquire() >= 2);
    QCOMPARE(on_interface_thread.loadAcquire(), 0);
    QCOMPARE(failed_turns.loadAcquire(), 0);
}

void TestStationUnits::lists_ports_once_at_a_time_however_often_asked()
{
    // Each list waits for the test's word (bounded: on the interface thread
    // it would never come); no timer looks meanwhile.
    QMutex mutex;
    QStringList listed {"COM3"};
    QAtomicInt calls = 0;
    // Each permit lets one list finish, so the test decides what happens before and after a list
    // ends.
    QSemaphore go;
    set_port_enumerator([&] {
        calls.ref();
        go.tryAcquire(1, 10000);
        const QMutexLocker lock(&mutex);
        return listed;
    });
    QVector<bool> answers;
    bool answered_gone = false;
    {
        // With a minute between looks, each further list in this test comes from a call of check,
        // and the calls can be counted exactly.
        PortWatcher watcher({"COM3"}, "windows", 60000);
        QSignalSpy changes(&watcher, &PortWatcher::presence_changed);
        watcher.start();
        // From here the first list is under way and held at the semaphore; the checks below must
        // come after this point to count as asked during it.
        QTRY_COMPARE(calls.loadAcquire(), 1);
        // Asked five times during the first list, which began before them:
        // one list more answers all five.
        for (int i = 0; i < 5; ++i)
            watcher.check(0, this, [&answers](bool present) { answers << present; });
        // An asker gone by then is not answered.
        auto *gone = new QObject;
        // The object is the context of the request. Deleting it before the list ends must drop the
        // callback, which could otherwise run for an asker that no longer exists.
        watcher.check(0, gone, [&answered_gone](bool) { answered_gone = true; });
        delete gone;
        go.release();
        QTRY_COMPARE(changes.count(), 1);
        QCOMPARE(changes.at(0), QVariantList({0, true}));
        // The first list may report the port but not answer the checks: it began before they were
        // asked, so what it found may be out of date.
        QVERIFY(answers.isEmpty());
        QTRY_COMPARE(calls.loadAcquire(), 2);
        {
            // Emptied while the second list is still held, so its answer differs from the first
            // one's. Five times false can then only have come from the second list.
            const QMutexLocker lock(&mutex);
            listed.clear();
        }
        go.release();
        QTRY_COMPARE(answers.size(), 5);
        QCOMPARE(answers, QVector<bool>(5, false));
        QCOMPARE(changes.count(), 2);
        QCOMPARE(changes.at(1), QVariantList({0, false}));
        QVERIFY(!answered_gone);
        // Nothing left to ask: no list follows.
        go.release(10);
        // The permits just released would let an unwanted list run through, and the pause gives it
        // time to begin, so the count of 2 shows that none did.
        QTest::qWait(100);
        QCOMPARE(calls.loadAcquire(), 2);
        // Stopped with a list under way: what it finds is not reported.
        {
            const QMutexLocker lock(&mutex);
            // The port comes back so that the last list finds a change. Without one, the unchanged
            // signal count below would prove nothing.
            listed = QStringList {"COM3"};
        }
        watcher.check(0, this, [&answers](bool present) { answers << present; });
        watcher.stop();
        // The list still runs after stop, on a permit left from above; only its result is dropped,
        // so the signals stay at 2 and the answers at 5.
        QTRY_COMPARE(calls.loadAcquire(), 3);
        QTest::qWait(100);
        QCOMPARE(changes.count(), 2);
        QCOMPARE(answers.size(), 5);
    }
    set_port_enumerator({});
}

void TestStationUnits::keeps_rows_left_by_earlier_runs_of_this_computer()
{
    // Makes rows that differ only in id, bench and start, so nothing else can explain which ones
    // are kept.
    const auto row = [](qint64 id, const QString &bench, const QString &started) {
        RecordRow made;
        made.id = id;
        made.bench = bench;
        made.started_utc = started;
        made.port = "/dev/ttyUSB0";
        made.station_run = "bench3-20270105T010000Z-00ff";
        return made;
    };
    // Seen from bench3 with a run begun at 02:00:00.000, only row 1 is left over, begun one
    // millisecond earlier. Row 2 is another bench's, row 3 began at the same instant and row 4
    // later. Row 5 is early enough but falls out below, once its station run is cleared.
    const QVector<RecordRow> reserved {
        row(1, "bench3", "2027-01-05T01:59:59.999Z"), row(2, "bench4", "2027-01-05T01:00:00.000Z"),
        row(3, "bench3", "2027-01-05T02:00:00.000Z"), row(4, "bench3", "2027-01-05T02:00:01.000Z"),
        row(5, "bench3", "2027-01-05T01:00:00.000Z")};
    QVector<RecordRow> with_command = reserved;
    with_command.last().station_run.clear(); // tolvik-cli ident's, no station's
    const QVector<RecordRow> left =
        rows_left_by_earlier_runs(with_command, "bench3", "2027-01-05T02:00:00.000Z");
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.first().id, qint64(1));
    // A copy of the kept row with a number added, for the wording alone; the number had no part in
    // the choice above.
    RecordRow numbered = left.first();
    numbered.serial_number = 100042;
    QCOMPARE(
        reserved_row_text(numbered),
        QString("row 1 on /dev/ttyUSB0, serial number 100042, begun 2027-01-05T01:59:59.999Z"));
}

void TestStationUnits::shows_the_job_read_only()
{
    StationJob job;
    job.operation = DeviceOperation::FirmwareUpdate;
    job.firmware = "/srv/line3/fw-2.4.cod";
    // 16 digits and 48 zeros make the 64 of a SHA-256. The line shows the first 12 and an
    // ellipsis, and the image by its file name without the folder.
    job.firmware_sha256 = "3f2a9c1e77b04d55" + QString(48, '0');
    job.record = "/srv/line3/line3.sqlite";
    QCOMPARE(
        StationWindow::job_lines(job, "/srv/line3/line3.station"),
        QStringList({"Operation: Firmware update",
                     QString::fromUtf8("Image: fw-2.4.cod (SHA-256 3f2a9c1e77b0…)"),
                     "Record: /srv/line3/line3.sqlite", "Station file: /srv/line3/line3.station"}));
    // The firmware fields stay filled in on purpose: the lines of an identity write must not
    // mention them.
    job.operation = DeviceOperation::IdentityWrite;
    job.key_file = "/srv/line3/key.txt";
    job.hardware_version = "1.0.3";
    // With an empty station file name, its line is left out rather than shown blank.
    QCOMPARE(StationWindow::job_lines(job, QString()),
             QStringList({"Operation: Identity write", "Key file: /srv/line3/key.txt",
                          "Hardware version: 1.0.3", "Record: /srv/line3/line3.sqlite"}));
}

// The status tells the cases apart: 0 for a question answered, 2 for a wrong command line, 1 for a
// station file that cannot be used.
void TestStationUnits::the_program_answers_before_any_window_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");
    QTest::newRow("--help") << QStringList {"--help"} << 0 << "Usage: tolvik-station";
    // Only the first part of the version is compared, so a new minor version does not break the
    // row.
    QTest::newRow("--version") << QStringList {"--version"} << 0 << "tolvik-station 1.";
    QTest::newRow("two files") << QStringList {"a.station", "b.station"} << 2
                               << "tolvik-station: one station file only, not 2";
    // BAD stands for the path of the file, which is known only once the test has made its folder.
    // The offscreen platform lets this row run without a display.
    QTest::newRow("a station file that breaks the rules")
        << QStringList {"-platform", "offscreen", "BAD"} << 1 << "[job] record: missing";
}

void TestStationUnits::the_program_answers_before_any_window()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, says);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile bad(dir.filePath("bad.station"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    // The job names an operation but no record, and the missing record is what the program has to
    // report.
    bad.write("[job]\noperation=firmware\n");
    bad.close();
    arguments.replaceInStrings("BAD", bad.fileName());
    QProcess program;
    program.start(TOLVIK_STATION_PATH, arguments);
    // A program that opened its window and waited for a user would not end within this limit, so
    // the check fails on it.
    QVERIFY(program.waitForFinished(20000));
    // Looked at first, because the exit code means something only after a normal exit.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    // Both streams are joined, as the table does not say on which one a text is expected.
    const QString output =
        QString::fromUtf8(program.readAllStandardOutput() + program.readAllStandardError());
    QVERIFY2(output.contains(says), qPrintable(output));
}

void TestStationUnits::names_each_run_as_the_record_takes_it_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("a plain host name") << "bench3";
    // 63 characters is the longest that one label of a DNS name can be.
    QTest::newRow("a long one") << QString(63, 'b');
    // The umlaut, the space and the plus sign must not reach the run's name as they are, or the
    // record's own check would refuse it.
    QTest::newRow("one with characters a run's name has not") << QString::fromUtf8("bänk 3+4");
    QTest::newRow("none") << "";
}

// The name is judged by check_station_run, so the test does not repeat the rules for it.
void TestStationUnits::names_each_run_as_the_record_takes_it()
{
    QFETCH(QString, host);
    const QString id = new_station_run_id(host);
    Problem problem;
    QVERIFY2(check_station_run(id, &problem), qPrintable(id));
    // A single chance repeat is allowed: the second comparison draws another name, and the check
    // fails only if both new names equal the first.
    QVERIFY(id != new_station_run_id(host) || id != new_station_run_id(host));
}

QTEST_MAIN(TestStationUnits)
#include "tst_station_units.moc"

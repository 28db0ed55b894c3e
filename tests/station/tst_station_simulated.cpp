// The station window with real workers (tolvik-cli worker) on simulators, as
// a bench runs it: eight sockets with one device refusing, a device pulled
// out during its write, a worker killed with SIGKILL and the station started
// again with its row left reserved, a socket started by plug-in. Each case
// ends by holding the record against every simulator's store: each number
// on exactly one device, none in two rows, every "written" number on a
// device. Needs root, as the other whole-process tests: a simulator's port is
// a link named /dev/ttyUSB<n>.
#include "cli_process.h"
#include "linked_simulator.h"
#include "record/production_record.h"
#include "record_against_devices.h"
#include "station/reserved_rows.h"
#include "station/socket_tile.h"
#include "station/station_window.h"
#include "station_fixture.h"
#include "test_files.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <memory>
#include <vector>

namespace {

// Drives StationWindow objects against simulated devices and holds three accounts against one
// another: what the tiles show, what the record's rows say and what the simulators stored. A case
// names its ports in TOLVIK_DEMO_PORTS, opens a window through open_station, waits for all_ready
// and then lets writes begin. The variable has to be set before the window opens, because a child
// process takes its environment when it is started. The simulators live in members of the test
// class, so that check_record can read their stores at the end, and cleanup drops them before the
// next case.
const QByteArray KEY = "station window test key\n";
// The QTRY macros go on soon after their condition holds, so this long limit costs time only when
// a case fails.
constexpr int WRITE_MS = 60000;

// A modal box holds the calling code in an event loop of its own, so the test could not click it.
// A timer still fires in that loop. It belongs to the application and so answers boxes throughout
// all the cases.
void answer_message_boxes()
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Yes is preferred and a box without it is accepted, so no case here can try the answer
        // No.
        if (QAbstractButton *yes = box->button(QMessageBox::Yes))
            yes->click();
        else
            box->accept();
    });
    timer->start();
}

} // namespace

// QObject has to stay the first base, as moc requires it of a class with several.
class TestStationSimulated : public QObject, public StationFixture
{
    Q_OBJECT

public:
    TestStationSimulated() : StationFixture(KEY) { }

private:
    // Held by pointer, so that what add_device returned stays valid when the vector grows.
    std::vector<std::unique_ptr<LinkedSimulator>> _devices;
    // Devices plugged in behind a link name chosen beforehand.
    std::vector<std::unique_ptr<Simulator>> _plugged;
    QStringList _plugged_links;

    // The pointer returned is borrowed and good until cleanup. It is null when the simulator does
    // not start, so callers check it before they ask for its port.
    LinkedSimulator *add_device(const QStringList &options = {})
    {
        _devices.push_back(std::make_unique<LinkedSimulator>());
        if (!_devices.back()->start(options))
            return nullptr;
        return _devices.back().get();
    }

    // Builds the station file in memory and returns a window already shown and begun; the caller
    // owns it.
    std::unique_ptr<StationWindow> open_station(const QVector<StationSocket> &sockets,
                                                bool engineer = false)
    {
        StationFile file;
        file.job.operation = DeviceOperation::IdentityWrite;
        file.job.key_file = path("key.txt");
        file.job.hardware_version = "1.0.3";
        file.job.record = _record;
        file.sockets = sockets;
        StationOptions options;
        options.station_file = path("line3.station");
        options.worker_program = TOLVIK_CLI_PATH;
        options.host = QSysInfo::machineHostName();
        options.runs_folder = path("runs");
        // Short, so that a device plugged in or pulled out is noticed within a fraction of a
        // second.
        options.port_poll_ms = 100;
        options.engineer = engineer;
        auto window = std::make_unique<StationWindow>(file, options);
        window->show();
        window->begin();
        return window;
    }

    // Also true of a window without sessions, so it tells something only for a station with at
    // least one socket.
    static bool all_ready(const StationWindow &window)
    {
        for (SocketSession *session : window.sessions()) {
            if (!session->view().can_start)
                return false;
        }
        return true;
    }

    static QString state(const StationWindow &window, int index)
    {
        return window.tiles().at(index)->state_label()->text();
    }
    static QString detail(const StationWindow &window, int index)
    {
        return window.tiles().at(index)->detail_label()->text();
    }

    // The record's rows against the stores of every device, linked or plugged in.
    void check_record()
    {
        std::vector<const Simulator *> stores;
        for (const auto &device : _devices)
            stores.push_back(&device->simulator());
        for (const auto &device : _plugged)
            stores.push_back(device.get());
        check_record_against_devices(rows(), stores);
    }

private Q_SLOTS:
    // Setting LD_PRELOAD here changes nothing in this process, whose libraries are loaded already;
    // it acts on processes started later.
    void initTestCase()
    {
        // The workers list the simulators' links as ports through the shim,
        // which they inherit from this process.
        qputenv("LD_PRELOAD", TOLVIK_DEMO_PORTS_PATH);
        answer_message_boxes();
    }

    void init() { set_up(); }

    // Qt Test runs this after a failed case too, so a case may return early without leaving
    // simulators or links to the next one.
    void cleanup()
    {
        _devices.clear();
        _plugged.clear();
        for (const QString &link : qAsConst(_plugged_links)) {
            // isSymLink is true even for a link whose target has gone, where exists would be
            // false.
            if (QFileInfo(link).isSymLink())
                QFile::remove(link);
        }
        _plugged_links.clear();
        qunsetenv("TOLVIK_DEMO_PORTS");
    }

    // The refusing device is at index 3 and so on socket S4. Its failed write has used up a number
    // as well: 7 written and 1 failed make 8 used.
    void eight_sockets_with_one_device_refusing()
    {
        QVector<StationSocket> sockets;
        QStringList ports;
        for (int i = 0; i < 8; ++i) {
            LinkedSimulator *device =
                add_device(i == 3 ? QStringList {"--reject", "ident"} : QStringList {});
            QVERIFY(device);
            sockets << StationSocket {QStringLiteral("S%1").arg(i + 1), device->port(), false};
            ports << device->port();
        }
        qputenv("TOLVIK_DEMO_PORTS", ports.join(',').toUtf8());
        auto window = open_station(sockets);
        QTRY_VERIFY_WITH_TIMEOUT(all_ready(*window), 20000);
        QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier);
        for (int i = 0; i < 8; ++i) {
            // Either end is waited for, so a wrong one is reported at once by the comparison below
            // and not by a timeout.
            QTRY_VERIFY_WITH_TIMEOUT(state(*window, i) == "OK" || state(*window, i) == "FAIL",
                                     WRITE_MS);
            QCOMPARE(state(*window, i), QString(i == 3 ? "FAIL" : "OK"));
        }
        QCOMPARE(detail(*window, 3), QString("Fail (result code -6)"));
        QCOMPARE(window->totals_label()->text(),
                 QString("Written 7    Failed 1    Numbers used 8"));
        QVERIFY(!window->stopped());
        window->close();
        const QByteArray table = test_files::read_file(window->run().csv_path());
        // One header line and eight jobs make nine line ends, which holds as long as no quoted
        // reason contains a line break.
        QCOMPARE(table.count('\n'), 9);
        QCOMPARE(table.count(",written,0,"), 7);
        QVERIFY(table.contains(",S4,"));
        QCOMPARE(rows().size(), 8);
        check_record();
    }

    void a_port_removed_during_a_write()
    {
        // Each answer held back, so that the write is under way for a while.
        LinkedSimulator *pulled = add_device({"--delay-ms", "1500"});
        LinkedSimulator *other = add_device({"--delay-ms", "1500"});
        QVERIFY(pulled && other);
        qputenv("TOLVIK_DEMO_PORTS", (pulled->port() + ',' + other->port()).toUtf8());
        auto window = open_station({{"P1", pulled->port(), false}, {"P2", other->port(), false}});
        QTRY_VERIFY_WITH_TIMEOUT(all_ready(*window), 20000);
        window->start_all();
        // A serial number in the view shows that the write has begun. Pulling the device earlier
        // would try the loss of an idle port.
        QTRY_VERIFY_WITH_TIMEOUT(window->sessions().at(0)->view().serial_number.has_value(), 20000);
        QVERIFY(pulled->kill_device());
        QVERIFY(QFile::remove(pulled->port()));
        QTRY_COMPARE_WITH_TIMEOUT(state(*window, 0), QString("FAIL"), WRITE_MS);
        QVERIFY2(detail(*window, 0).contains("The port went away during the write"),
                 qPrintable(detail(*window, 0)));
        QTRY_COMPARE_WITH_TIMEOUT(state(*window, 1), QString("OK"), WRITE_MS);
        // FAIL on the tile is not taken as the end of the write. The window is closed and the
        // record read only once the session no longer counts as writing.
        QTRY_VERIFY_WITH_TIMEOUT(!window->sessions().at(0)->writing(), WRITE_MS);
        window->close();
        check_record();
    }

    void a_worker_killed_then_the_station_started_again()
    {
        LinkedSimulator *device = add_device({"--delay-ms", "1500"});
        QVERIFY(device);
        qputenv("TOLVIK_DEMO_PORTS", device->port().toUtf8());
        // Kept outside the block, whose end destroys the first window before the second one opens
        // on the same port.
        qint64 row = 0;
        {
            auto window = open_station({{"K1", device->port(), false}});
            QTRY_VERIFY_WITH_TIMEOUT(all_ready(*window), 20000);
            SocketSession *session = window->sessions().first();
            QVERIFY(session->start());
            QTRY_VERIFY_WITH_TIMEOUT(session->view().serial_number.has_value(), 20000);
            const qint64 pid = session->worker_pid();
            // Needed before the kill: a pid of 0 would signal this test's whole process group, and
            // -1 nearly every process.
            QVERIFY(pid > 0);
            // SIGKILL cannot be caught, so the worker gets no chance to settle its row.
            QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
            QTRY_COMPARE_WITH_TIMEOUT(state(*window, 0), QString("FAIL"), 20000);
            QVERIFY2(detail(*window, 0)
                         .startsWith("The worker ended by signal 9 during the write; "
                                     "row "),
                     qPrintable(detail(*window, 0)));
            // Started again for the next device.
            QTRY_VERIFY_WITH_TIMEOUT(session->view().can_start, 20000);
            QVERIFY(session->worker_pid() != pid);
            const QJsonArray left = rows();
            QCOMPARE(left.size(), 1);
            QCOMPARE(left.first().toObject().value("outcome").toString(), QString("reserved"));
            row = qint64(left.first().toObject().value("id").toDouble());
            window->close();
        }
        // After the "power cut", the engineer's station lists the row and settles it.
        QTest::qWait(5);
        // The short pause puts this station's start after the row's, as a row begun at the very
        // start of a run does not count as an earlier one's.
        auto window = open_station({{"K1", device->port(), false}}, true);
        ReservedRowsPanel *panel = window->reserved_rows();
        QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible(), 20000);
        QCOMPARE(panel->rows().size(), 1);
        QCOMPARE(panel->rows().first().id, row);
        // The button is found by its object name, which ends in the row's id: row 7 has
        // button_failed_7.
        auto *failed = panel->findChild<QPushButton *>(QString("button_failed_%1").arg(row));
        QVERIFY(failed);
        failed->click();
        QTRY_VERIFY_WITH_TIMEOUT(!panel->isVisible(), 20000);
        QCOMPARE(rows().first().toObject().value("outcome").toString(), QString("failed"));
        window->close();
        check_record();
    }

    void a_socket_started_by_plug_in()
    {
        // The socket's port is known before its device is there.
        QString port;
        // Tries up to 50 random numbers from 2000 to 59999, as the upper bound is exclusive. The
        // link test also passes over names left by links to nothing.
        for (int attempt = 0; attempt < 50 && port.isEmpty(); ++attempt) {
            const QString link = QStringLiteral("/dev/ttyUSB%1")
                                     .arg(QRandomGenerator::global()->bounded(2000, 60000));
            if (!QFileInfo(link).isSymLink() && !QFileInfo::exists(link))
                port = link;
        }
        QVERIFY(!port.isEmpty());
        // Noted before the simulator makes the link, so cleanup removes it even if the case fails
        // halfway.
        _plugged_links << port;
        qputenv("TOLVIK_DEMO_PORTS", port.toUtf8());
        auto window = open_station({{"U1", port, true}});
        QTRY_VERIFY_WITH_TIMEOUT(all_ready(*window), 20000);
        QCOMPARE(detail(*window, 0), QString("Plug a device in to start"));
        // Three polls at 100 ms: still waiting after them shows that a plug-in socket does not
        // start without its device.
        QTest::qWait(300);
        QCOMPARE(state(*window, 0), QString("Waiting"));
        _plugged.push_back(std::make_unique<Simulator>());
        // The link's appearance is the only trigger here; no key is pressed and no start is
        // called.
        QVERIFY(_plugged.back()->start({"--link", port}));
        QTRY_COMPARE_WITH_TIMEOUT(state(*window, 0), QString("OK"), WRITE_MS);
        QVERIFY(QFile::exists(_plugged.back()->stored("ident.json")));
        window->close();
        check_record();
    }
};

QTEST_MAIN(TestStationSimulated)
#include "tst_station_simulated.moc"

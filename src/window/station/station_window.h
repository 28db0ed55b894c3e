#pragma once

#include "platform/platform.h"
#include "station/socket_session.h"
#include "station/station_file.h"
#include "station/station_run.h"

#include <QMainWindow>
#include <QVector>

#include <memory>

class Announcer;
class PortWatcher;
class QLabel;
class QPushButton;
class ReservedRowsPanel;
class SocketTile;

// What the station window is started with besides its file.
struct StationOptions
{
    QString station_file; // shown in the job's summary
    // tolvik-cli, which runs each socket's worker (`tolvik-cli worker`).
    QString worker_program;
    QString system = system_name();
    QString host; // this computer's name, as the record keeps it
    // Where each run's table goes.
    QString runs_folder;
    WorkerBounds bounds;
    int port_poll_ms = 500;
    // An engineer may settle the rows an earlier run left reserved.
    bool engineer = false;
};

// The station: a tile per socket of the station file, each driving one worker
// process, "Start all", the totals since the station started, and the job,
// shown and never editable. The record becoming unusable stops new starts on
// every socket with one message. Closing waits for no write: it is refused
// while a device is being written, then the workers end, and a summary names
// the run's table. Interface thread only.
class StationWindow : public QMainWindow
{
    Q_OBJECT
public:
    StationWindow(const StationFile &file, const StationOptions &options);
    ~StationWindow() override;

    // Starts the workers and the watch on the ports.
    void begin();

    const StationRun &run() const { return _run; }
    const QVector<SocketSession *> &sessions() const { return _sessions; }
    const QVector<SocketTile *> &tiles() const { return _tiles; }
    QPushButton *start_all_button() const { return _start_all; }
    QLabel *totals_label() const { return _totals; }
    QLabel *message_label() const { return _message; }
    PortWatcher *port_watcher() const { return _ports; }
    ReservedRowsPanel *reserved_rows() const { return _reserved; }
    bool stopped() const { return _stopped; }

    // The job as the window shows it, one "name: value" line each.
    static QStringList job_lines(const StationJob &job, const QString &station_file);

public Q_SLOTS:
    void start_all();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *make_job_box();
    QWidget *make_tiles();
    void fit_to_tiles(QWidget *tiles);
    void stop_station(const QString &reason);
    void show_totals();
    void update_start_all();

    StationFile _file;
    StationOptions _options;
    StationRun _run;
    QVector<SocketSession *> _sessions;
    QVector<SocketTile *> _tiles;
    PortWatcher *_ports = nullptr;
    QPushButton *_start_all = nullptr;
    QLabel *_totals = nullptr;
    QLabel *_message = nullptr;
    Announcer *_announcer = nullptr;
    ReservedRowsPanel *_reserved = nullptr;
    bool _stopped = false;
    bool _closed = false;
};

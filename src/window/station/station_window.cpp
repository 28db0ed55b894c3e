#include "station/station_window.h"

#include "logs/logger.h"
#include "record/production_record.h"
#include "station/port_watcher.h"
#include "station/reserved_rows.h"
#include "station/socket_tile.h"
#include "ui/announcer.h"
#include "ui/result_banner.h"
#include "version.h"

#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Tiles in a row: a bench of 4, 8 or 16 sockets shows as rows of 4.
int tile_columns(int sockets)
{
    if (sockets <= 4)
        return std::max(1, sockets);
    if (sockets <= 16)
        return 4;
    return static_cast<int>(std::ceil(std::sqrt(static_cast<double>(sockets))));
}

// Workers end within this of the end of their input; then they are killed.
constexpr int WORKERS_END_MS = 5000;

} // namespace

QStringList StationWindow::job_lines(const StationJob &job, const QString &station_file)
{
    QStringList lines;
    lines << QStringLiteral("Operation: %1").arg(operation_name(job.operation));
    if (job.operation == DeviceOperation::FirmwareUpdate)
        lines << QStringLiteral("Image: %1 (SHA-256 %2…)")
                     .arg(QFileInfo(job.firmware).fileName(), job.firmware_sha256.left(12));
    else
        lines << QStringLiteral("Key file: %1").arg(job.key_file);
    if (job.operation == DeviceOperation::IdentityWrite)
        lines << QStringLiteral("Hardware version: %1").arg(job.hardware_version);
    lines << QStringLiteral("Record: %1").arg(job.record);
    if (!station_file.isEmpty())
        lines << QStringLiteral("Station file: %1").arg(station_file);
    return lines;
}

StationWindow::StationWindow(const StationFile &file, const StationOptions &options)
    : QMainWindow(nullptr),
      _file(file),
      _options(options),
      _run(new_station_run_id(options.host), options.runs_folder)
{
    setWindowTitle(QStringLiteral("Station — %1 — tolvik %2")
                       .arg(QFileInfo(options.station_file).fileName(), QLatin1String(VERSION)));

    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    layout->addWidget(make_job_box());

    _message = new QLabel;
    _message->setObjectName(QStringLiteral("label_station_message"));
    _message->setTextFormat(Qt::PlainText);
    _message->setWordWrap(true);
    _message->setMargin(8);
    _message->setAutoFillBackground(true);
    QPalette stop = _message->palette();
    stop.setColor(QPalette::Window, ResultBanner::FAIL_BACKGROUND);
    stop.setColor(QPalette::WindowText, ResultBanner::TEXT_COLOUR);
    _message->setPalette(stop);
    QFont bold = _message->font();
    bold.setBold(true);
    _message->setFont(bold);
    make_alert(_message);
    _message->hide();
    layout->addWidget(_message);

    _reserved =
        new ReservedRowsPanel(file.job.record, options.host, record_time_now(), options.engineer);
    layout->addWidget(_reserved);

    QWidget *tiles = make_tiles();
    layout->addWidget(tiles, 1);

    auto *bottom = new QHBoxLayout;
    _totals = new QLabel;
    _totals->setObjectName(QStringLiteral("label_totals"));
    QFont totals_font = _totals->font();
    totals_font.setBold(true);
    if (totals_font.pointSizeF() > 0)
        totals_font.setPointSizeF(totals_font.pointSizeF() * 1.25);
    _totals->setFont(totals_font);
    _start_all = new QPushButton;
    _start_all->setObjectName(QStringLiteral("button_start_all"));
    const QKeySequence start_all_key(static_cast<int>(Qt::CTRL) | static_cast<int>(Qt::Key_Return));
    // The text first: setting it replaces the shortcut with its mnemonic.
    _start_all->setText(
        QStringLiteral("Start all (%1)").arg(start_all_key.toString(QKeySequence::NativeText)));
    _start_all->setShortcut(start_all_key);
    _start_all->setFont(totals_font);
    bottom->addWidget(_totals, 1);
    bottom->addWidget(_start_all);
    layout->addLayout(bottom);
    setCentralWidget(central);
    fit_to_tiles(static_cast<QScrollArea *>(tiles)->widget());

    _announcer = new Announcer(statusBar());
    statusBar()->showMessage(QStringLiteral("Station run %1").arg(_run.id()));

    connect(_start_all, &QPushButton::clicked, this, &StationWindow::start_all);
    QStringList ports;
    for (const StationSocket &socket : _file.sockets)
        ports << socket.port;
    _ports = new PortWatcher(ports, options.system, options.port_poll_ms, this);
    connect(_ports, &PortWatcher::presence_changed, this,
            [this](int index, bool present) { _sessions.at(index)->set_port_present(present); });
    for (int i = 0; i < _sessions.size(); ++i)
        _sessions.at(i)->set_port_check(
            [this, i](QObject *context, std::function<void(bool)> answer) {
                _ports->check(i, context, std::move(answer));
            });
    show_totals();
    update_start_all();
}

StationWindow::~StationWindow() = default;

QWidget *StationWindow::make_job_box()
{
    // The job is the engineer's: the operator reads it and changes nothing.
    auto *box = new QGroupBox(QStringLiteral("Job (set by the station file)"));
    box->setObjectName(QStringLiteral("group_box_job"));
    auto *grid = new QGridLayout(box);
    grid->setVerticalSpacing(2);
    const QStringList lines = job_lines(_file.job, _options.station_file);
    // Two to a row, so that the tiles keep the height.
    for (int i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        const int colon = line.indexOf(QStringLiteral(": "));
        auto *value = new QLabel(line.mid(colon + 2));
        value->setTextFormat(Qt::PlainText);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto *name = new QLabel(line.left(colon) + QLatin1Char(':'));
        name->setBuddy(value);
        const int row = i / 2;
        const int column = (i % 2) * 2;
        grid->addWidget(name, row, column);
        grid->addWidget(value, row, column + 1);
    }
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    return box;
}

void StationWindow::fit_to_tiles(QWidget *tiles)
{
    // Every tile in sight where the screen has the room; else as much as it
    // has, and the tiles scroll.
    const QSize all = tiles->sizeHint();
    const QSize scroll = tiles->parentWidget()->parentWidget()->sizeHint();
    QSize wanted = sizeHint();
    wanted.setWidth(std::max(wanted.width(), all.width() + 40));
    wanted.setHeight(wanted.height() - scroll.height() + all.height() + 24);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        wanted = wanted.boundedTo(screen->availableSize() * 0.95);
    resize(wanted);
}

QWidget *StationWindow::make_tiles()
{
    auto *grid_host = new QWidget;
    auto *grid = new QGridLayout(grid_host);
    const int columns = tile_columns(_file.sockets.size());
    for (int i = 0; i < _file.sockets.size(); ++i) {
        const StationSocket &socket = _file.sockets.at(i);
        QStringList arguments {QStringLiteral("worker"), QStringLiteral("--port"), socket.port,
                               QStringLiteral("--record"), _file.job.record};
        auto *session =
            new SocketSession(socket, _file.job, _run.id(), {_options.worker_program, arguments},
                              _options.bounds, this);
        auto *tile = new SocketTile(session, i);
        grid->addWidget(tile, i / columns, i % columns);
        _sessions << session;
        _tiles << tile;
        connect(session, &SocketSession::job_ended, this, [this](const JobResult &result) {
            _run.add(result);
            show_totals();
        });
        connect(session, &SocketSession::number_used, this, [this] {
            _run.count_number();
            show_totals();
        });
        connect(session, &SocketSession::record_unusable, this, &StationWindow::stop_station);
        connect(session, &SocketSession::changed, this, &StationWindow::update_start_all);
        connect(session, &SocketSession::result, this, [](const QString &text) { log_info(text); });
    }
    for (int column = 0; column < columns; ++column)
        grid->setColumnStretch(column, 1);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(grid_host);
    return scroll;
}

void StationWindow::begin()
{
    for (SocketSession *session : qAsConst(_sessions))
        session->begin();
    _ports->start();
    _reserved->check();
}

void StationWindow::start_all()
{
    for (SocketSession *session : qAsConst(_sessions))
        session->start();
}

void StationWindow::stop_station(const QString &reason)
{
    if (_stopped)
        return;
    _stopped = true;
    for (SocketSession *session : qAsConst(_sessions))
        session->stop_new_starts();
    const QString text =
        QStringLiteral("The production record cannot be used, so no device is started any more: "
                       "%1. Writes in progress end on their own. Close the station and start it "
                       "again once the record is back.")
            .arg(reason);
    log_error(text);
    _message->setText(text);
    _message->show();
    announce(_message, text);
    update_start_all();
}

void StationWindow::show_totals()
{
    const StationTotals &totals = _run.totals();
    _totals->setText(QStringLiteral("Written %1    Failed %2    Numbers used %3")
                         .arg(totals.written)
                         .arg(totals.failed)
                         .arg(totals.numbers_used));
}

void StationWindow::update_start_all()
{
    bool any = false;
    for (SocketSession *session : qAsConst(_sessions))
        any = any || session->view().can_start;
    _start_all->setEnabled(any && !_stopped);
}

void StationWindow::closeEvent(QCloseEvent *event)
{
    if (_closed) {
        event->accept();
        return;
    }
    QStringList writing;
    for (SocketSession *session : qAsConst(_sessions)) {
        if (session->writing())
            writing << session->socket().label;
    }
    if (!writing.isEmpty()) {
        event->ignore();
        QMessageBox::warning(this, QStringLiteral("Devices are being written"),
                             QStringLiteral("A device is being written in %1. Close the station "
                                            "once the writes have ended.")
                                 .arg(writing.join(QStringLiteral(", "))));
        return;
    }
    _closed = true;
    // No list of the ports begins now, so none holds up the window's end.
    _ports->stop();
    // At the end of their input the workers close the record and exit.
    for (SocketSession *session : qAsConst(_sessions))
        session->close_input();
    const QDeadlineTimer deadline(WORKERS_END_MS);
    for (SocketSession *session : qAsConst(_sessions))
        session->wait_for_end(static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
    const QString summary = _run.summary();
    log_info(summary.simplified());
    QMessageBox::information(this, QStringLiteral("Station closed"), summary);
    event->accept();
}

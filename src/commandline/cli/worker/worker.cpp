#include "cli/worker/worker.h"

#include "cli/device_commands.h"
#include "cli/exit_status.h"
#include "cli/interrupt.h"
#include "cli/worker/failure_tap.h"
#include "cli/worker/job_progress.h"
#include "cli/worker/job_queue.h"
#include "cli/worker/worker_events.h"
#include "logs/logger.h"
#include "platform/platform.h"
#include "record/production_record.h"
#include "station/station_port.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

// The record could not be reached, read or written (its server, its files,
// its driver), as against a record that refuses the request by its rules.
bool record_unreachable(const Problem &problem)
{
    switch (problem.kind) {
    case Problem::Kind::Failed:
    case Problem::Kind::FileError:
    case Problem::Kind::Unavailable:
        return true;
    default:
        return false;
    }
}

// One line of standard input: a job accepted and queued, or refused.
void take_line(const QByteArray &line, EventOutput *output, JobQueue *queue)
{
    if (line.trimmed().isEmpty())
        return;
    const ParsedJob parsed = parse_job_line(line.trimmed());
    if (!parsed.job) {
        output->write(worker_event::refused(parsed.id, parsed.refusal, exit_status::USAGE));
        return;
    }
    output->write(worker_event::accepted(parsed.job->id));
    queue->put(*parsed.job);
}

// Reads standard input's lines into queue, telling each job's acceptance or a
// line's refusal at once, until the input ends. Lives until the process ends.
void read_jobs(EventOutput *output, JobQueue *queue)
{
    QByteArray line;
    bool too_long = false;
    char chunk[4096];
    while (std::fgets(chunk, sizeof chunk, stdin)) {
        const QByteArray part(chunk);
        if (!too_long)
            line += part;
        if (line.size() > MAX_JOB_LINE_SIZE + 1) {
            too_long = true;
            line.clear();
        }
        if (!part.endsWith('\n'))
            continue;
        if (too_long)
            output->write(worker_event::refused(QJsonValue::Null,
                                                QStringLiteral("The job's line is longer than %1 "
                                                               "bytes")
                                                    .arg(MAX_JOB_LINE_SIZE),
                                                exit_status::USAGE));
        else
            take_line(line, output, queue);
        line.clear();
        too_long = false;
    }
    // A last line without its line feed is a job all the same.
    if (!too_long)
        take_line(line, output, queue);
    queue->close();
}

// What the pace of earlier writes is kept by: an operation, and a firmware
// update's image.
QString kind_of(const WorkerJob &job)
{
    return operation_word(job.operation) + QLatin1Char(' ') + job.firmware_sha256;
}

// A job that ended without a device call goes on to the next one, unless
// its event could not be written.
bool told(bool written, int *status)
{
    if (!written)
        *status = exit_status::OUTPUT_FAILED;
    return written;
}

class Worker
{
public:
    Worker(const QString &port, std::unique_ptr<ProductionRecord> record,
           const QString &record_location, EventOutput *output)
        : _port(port),
          _record(std::move(record)),
          _record_location(record_location),
          _output(output),
          _pace([this](const QString &kind) { return earlier_seconds(kind); }),
          _ticker(output)
    { }

    // Runs job; false when the worker must stop after it (a request to stop,
    // standard output gone), with *status the worker's exit status.
    bool run(const WorkerJob &job, int *status);

private:
    std::optional<QVector<double>> earlier_seconds(const QString &kind);
    bool refuse(const WorkerJob &job, const Problem &problem, bool record_unreachable = false);
    DeviceRequest request_for(const WorkerJob &job, const QString &port) const;

    QString _port;
    std::unique_ptr<ProductionRecord> _record;
    QString _record_location;
    EventOutput *_output;
    PaceBook _pace;
    ProgressTicker _ticker;
    FailureTap _tap;
    // The operations of the jobs, by kind, for the record's pace.
    QHash<QString, PlannedOperation> _kinds;
};

std::optional<QVector<double>> Worker::earlier_seconds(const QString &kind)
{
    Problem problem;
    const auto found = _kinds.constFind(kind);
    if (found == _kinds.constEnd())
        return std::nullopt;
    std::optional<QVector<double>> seconds =
        _record->recent_write_seconds(*found, PaceBook::KEPT, &problem);
    // Only the estimate is lost; the job itself goes on.
    if (!seconds)
        log_warning(QStringLiteral("No estimate of the time left: %1").arg(problem.message));
    return seconds;
}

bool Worker::refuse(const WorkerJob &job, const Problem &problem, bool record_unreachable)
{
    log_problem(problem);
    return _output->write(
        worker_event::refused(job.id, problem.message, exit_status::REFUSED, record_unreachable));
}

DeviceRequest Worker::request_for(const WorkerJob &job, const QString &port) const
{
    DeviceRequest request;
    request.operation = job.operation;
    request.port = port;
    request.firmware_path = job.firmware;
    request.firmware_sha256 = job.firmware_sha256;
    request.key_file = job.key_file;
    request.hardware_version = job.hardware_version;
    request.record = _record_location;
    request.station_run = job.station_run;
    // The port is the station's, checked whole by station check; at each job
    // it is present when its device file is, which udev makes and removes with
    // the device. The system's enumerator would read some 3,000 files of
    // /sys for every device, most of a worker's time at a station of 64.
    request.ports = [port] {
        return QFileInfo::exists(port) ? QStringList {port} : QStringList {};
    };
    // The worker's record is the counter of its numbers, as with --serial-from.
    request.serial_from_record = job.operation == DeviceOperation::IdentityWrite;
    return request;
}

bool Worker::run(const WorkerJob &job, int *status)
{
    _tap.begin();
    Problem problem;
    const std::optional<QString> port = resolve_station_port(_port, system_name(), &problem);
    if (!port)
        return told(refuse(job, problem), status);
    DeviceJob device_job(request_for(job, *port));
    if (!device_job.check(&problem))
        return told(refuse(job, problem), status);

    // From the reservation to the outcome, a request to stop waits.
    const DeviceWork work;
    if (!device_job.reserve(_record.get(), &problem)) {
        const bool unreachable = record_unreachable(problem);
        if (unreachable)
            problem.message =
                QStringLiteral("The production record is unreachable: %1").arg(problem.message);
        return told(refuse(job, problem, unreachable), status);
    }
    const PlannedOperation &operation = device_job.operation();
    QElapsedTimer clock;
    clock.start();
    const auto ended = [&](worker_event::Ending ending) {
        ending.serial_number = job.operation == DeviceOperation::IdentityWrite
            ? operation.serial_number
            : std::nullopt;
        ending.seconds = clock.nsecsElapsed() / 1e9;
        return _output->write(worker_event::ended(job.id, ending));
    };
    // Whether the device is written is settled before the start is told: a
    // caller that asks to stop once it has heard of the start gets the write
    // finished, whenever the request reaches this thread.
    const bool stopped_before = interrupt_signal() != 0;
    // A caller that cannot be told of the start would not hear of the end
    // either, so then nothing is sent and the row is cancelled.
    if (!_output->write(worker_event::started(job.id, device_job.row(),
                                              job.operation == DeviceOperation::IdentityWrite
                                                  ? operation.serial_number
                                                  : std::nullopt,
                                              *port))) {
        device_job.cancel(_record.get());
        *status = exit_status::OUTPUT_FAILED;
        return false;
    }
    if (stopped_before) {
        *status = device_job.cancel(_record.get());
        ended({outcome_text(Outcome::Cancelled), std::nullopt, std::nullopt, 0, *status,
               QStringLiteral("Interrupted before the device was written"), QString(), false});
        return false;
    }

    const QString kind = kind_of(job);
    if (!_kinds.contains(kind))
        _kinds.insert(kind, operation);
    std::optional<int32_t> result;
    {
        const TickingJob ticking(&_ticker, job.id, _pace.typical_seconds(kind));
        result = device_job.write();
    }
    const bool accepted = result && *result == 0;
    const double seconds = clock.nsecsElapsed() / 1e9;
    int job_status = device_job.finish(_record.get(), result);
    if (accepted)
        _pace.add(kind, seconds);
    const bool stop = interrupt_signal() != 0;
    if (stop && job_status != exit_status::RECORD_INCOMPLETE)
        job_status = interrupted_exit_status();
    worker_event::Ending ending;
    ending.outcome = outcome_text(accepted ? Outcome::Written : Outcome::Failed);
    ending.result_code = result;
    ending.exit_status = job_status;
    ending.reason = accepted ? QString() : _tap.reason(result);
    ending.port_hint = accepted ? QString() : _tap.port_hint();
    if (job_status == exit_status::RECORD_INCOMPLETE) {
        ending.record_unreachable = true;
        ending.reason = QStringLiteral("The production record is unreachable: the outcome was "
                                       "not recorded, and row %1 stays reserved")
                            .arg(device_job.row());
    }
    if (!ended(ending)) {
        *status = exit_status::OUTPUT_FAILED;
        return false;
    }
    if (stop) {
        *status = interrupted_exit_status();
        return false;
    }
    return true;
}

} // namespace

int run_worker(const QString &port, const QString &record_location)
{
    // Benches run one worker per port; their lines on standard error mix.
    set_console_tag(port);
#if !defined(_WIN32)
    // A reader that has gone shows as a failed write, not as the end of the
    // process in the middle of a device's row.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // Never destroyed, as the queue below: the input's thread may still wait
    // on standard input when the worker ends after a request to stop. Held
    // by a static, so that they stay reachable to the end.
    static EventOutput *const events = new EventOutput;
    EventOutput &output = *events;
    Problem unbound;
    if (!bind_device_library(&unbound)) {
        output.write(worker_event::fatal(unbound.message, exit_status::STARTUP_FAILED));
        return exit_status::STARTUP_FAILED;
    }
    Problem problem;
    std::unique_ptr<ProductionRecord> record =
        ProductionRecord::open(record_location, ProductionRecord::OpenMode::MustExist, &problem);
    if (!record) {
        log_problem(problem);
        output.write(worker_event::fatal(problem.message, exit_status::REFUSED));
        return exit_status::REFUSED;
    }
    record->keep_log_on_close();
    if (!output.write(worker_event::ready(port)))
        return exit_status::OUTPUT_FAILED;

    static JobQueue *const queue = new JobQueue;
    std::thread(read_jobs, &output, queue).detach();
    Worker worker(port, std::move(record), record_location, &output);
    int status = exit_status::ACCEPTED;
    while (const std::optional<WorkerJob> job = queue->take()) {
        if (!worker.run(*job, &status))
            return status;
    }
    return exit_status::ACCEPTED;
}
